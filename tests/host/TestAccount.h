/*
 * Creates a system account with useradd in its constructor and deletes it with userdel in its
 * destructor. Check Created() before using the ids: they stay 0, which is root, when useradd or
 * the lookup of the new account fails.
 */
#pragma once
// An unprivileged account that exists for one test (needs root); removed
// even when the test fails.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <string>

class TestAccount {
 public:
  explicit TestAccount(const char* prefix = "vexat") {
    std::random_device random;
    // With the default prefix, process 4123456 and a draw of 7 give "vexat234567".
    m_name = prefix + std::to_string(getpid() % 100000) + std::to_string(random() % 1000);
    const std::string command = "useradd --no-create-home --shell /usr/sbin/nologin --user-group " + m_name;
    if (std::system(command.c_str()) != 0) return;
    if (const passwd* entry = getpwnam(m_name.c_str())) {
      m_uid = entry->pw_uid;
      m_gid = entry->pw_gid;
      m_created = true;
    }
  }
  ~TestAccount() {
    if (m_created) std::system(("userdel " + m_name).c_str());
  }
  TestAccount(const TestAccount&) = delete;
  TestAccount& operator=(const TestAccount&) = delete;
  bool Created() const { return m_created; }
  uid_t Uid() const { return m_uid; }
  gid_t Gid() const { return m_gid; }
  const std::string& Name() const { return m_name; }

 private:
  std::string m_name;
  uid_t m_uid = 0;
  gid_t m_gid = 0;
  bool m_created = false;
};
