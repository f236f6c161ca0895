/*
 * Gives the small configuration sections their member tables and works out a default interface
 * language from the environment. That language is computed when asked for and is not stored in
 * LangID.
 */
#include "settings/Sections.h"

#include <cstdlib>
#include <cstring>
#include <string>

VEXA_BEGIN_MEMBERS(CUISettings)
  VEXA_MEMBER(9, ShowTip)
  VEXA_MEMBER(10, LangID)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CLogViewSettings)
  VEXA_MEMBER(9, MaxLogHistory)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CPrintJobformSettings)
  VEXA_MEMBER(9, Viewstate)
  VEXA_MEMBER(10, SplitterPos)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CAccountSettings)
  VEXA_MEMBER(9, ID)
  VEXA_MEMBER_FLAGS(10, CipherFlags(kAccountPasswordCipherByte), Password)
  VEXA_MEMBER(11, SavePassword)
  VEXA_MEMBER(12, AutoLogin)
  VEXA_MEMBER(13, AccType)
  VEXA_MEMBER(14, LockAccType)
VEXA_END_MEMBERS()

// Tag 12 is the first one after the three members the file always had.
VEXA_BEGIN_MEMBERS(CNetworkSettings)
  VEXA_MEMBER(9, Ip)
  VEXA_MEMBER(10, Port)
  VEXA_MEMBER(11, Timeout)
  VEXA_MEMBER(12, PasswordCipher)
  VEXA_MEMBER(13, PublisherCert)
  VEXA_MEMBER(14, Deadline)
  VEXA_MEMBER(15, MaxUpdateBytes)
  VEXA_MEMBER(16, MaxJobPackageBytes)
  VEXA_MEMBER(17, MinFreeDiskBytes)
  VEXA_MEMBER(18, Outbox)
  VEXA_MEMBER(19, OutboxMaxJobs)
  VEXA_MEMBER(20, OutboxMaxBytes)
  VEXA_MEMBER(21, OutboxOldDays)
  VEXA_MEMBER(22, EndDocWaitSeconds)
VEXA_END_MEMBERS()

uint32_t CUISettings::DefaultLangID() {
  struct Locale {
    const char* prefix;
    uint32_t id;
  };
  // Longest prefixes first, so "zh_TW" wins over "zh".
  static constexpr Locale kLocales[] = {
      {"zh_TW", 0x0404}, {"zh_HK", 0x0C04}, {"zh_SG", 0x1004}, {"zh", 0x0804},
      {"en_GB", 0x0809}, {"en", 0x0409},    {"ja", 0x0411},    {"ko", 0x0412},
      {"de", 0x0407},    {"fr", 0x040C},    {"es", 0x0C0A},    {"ru", 0x0419},
  };
  const char* value = nullptr;
  // The first variable that is set and not empty decides alone. With LC_ALL=C and LANG=de_DE the
  // value is C, which matches no prefix, so the result is 0x0804 and LANG is not consulted.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    value = std::getenv(name);
    if (value && *value) break;
  }
  if (value) {
    for (const Locale& locale : kLocales) {
      // Only the prefix's length is compared, so an encoding suffix does not matter: en_GB.UTF-8
      // gives 0x0809, while en_US.UTF-8 fails en_GB and then matches en, giving 0x0409.
      if (std::strncmp(value, locale.prefix, std::strlen(locale.prefix)) == 0) return locale.id;
    }
  }
  return 0x0804;
}
