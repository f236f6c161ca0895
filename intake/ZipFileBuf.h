#pragma once
// basic_zipfilebuf / basic_zipfstream: a standard output stream whose bytes
// go into a new entry of an open zip archive. With char16_t the text is
// converted to UTF-8 on its way into the entry, which is how an XML
// document (UTF-16 inside) lands in a package as a UTF-8 file.
//
//   basic_zipfstream<char16_t> out(zip, "Metadata.xml");
//   out.write(text.data(), text.size());
//   out.close();                       // ends the entry; check out.good()
//
// Opening starts the entry (current local time, deflate at the default
// level unless told otherwise); closing, or destruction, ends it. One
// thread at a time.
#include <minizip/zip.h>

#include <array>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

#include "platform/LocalTime.h"
#include "serialization/Strings.h"

template <class CharT>
class basic_zipfilebuf final : public std::basic_streambuf<CharT> {
 public:
  using traits_type = std::char_traits<CharT>;
  using int_type = typename traits_type::int_type;

  basic_zipfilebuf() { this->setp(m_chars.data(), m_chars.data() + m_chars.size()); }
  ~basic_zipfilebuf() override { close(); }
  basic_zipfilebuf(const basic_zipfilebuf&) = delete;
  basic_zipfilebuf& operator=(const basic_zipfilebuf&) = delete;

  // How an entry is deflated: zlib's level and strategy.
  struct Deflate {
    int level = Z_DEFAULT_COMPRESSION;
    int strategy = Z_DEFAULT_STRATEGY;
  };

  // Starts the entry; false when the archive refuses it.
  bool open(zipFile zip, const std::string& entryName, const char* password = nullptr, Deflate how = {}) {
    if (m_zip || !zip) return false;
    zip_fileinfo info{};
    const std::tm local = platform::LocalNow(nullptr);
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year + 1900);
    if (zipOpenNewFileInZip3_64(zip, entryName.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                how.level, 0, -MAX_WBITS, DEF_MEM_LEVEL, how.strategy, password, 0, 0) != ZIP_OK) {
      return false;
    }
    m_zip = zip;
    m_failed = false;
    return true;
  }
  bool is_open() const { return m_zip != nullptr; }
  // Ends the entry; false when anything written to it failed.
  bool close() {
    if (!m_zip) return false;
    const bool flushed = Flush(true);
    const bool closed = zipCloseFileInZip(m_zip) == ZIP_OK;
    m_zip = nullptr;
    return flushed && closed && !m_failed;
  }

 protected:
  int_type overflow(int_type c) override {
    if (!Flush()) return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
      *this->pptr() = traits_type::to_char_type(c);
      this->pbump(1);
    }
    return traits_type::not_eof(c);
  }
  int sync() override { return Flush() ? 0 : -1; }
  // Large byte writes skip the buffer: page images arrive in 64 KiB chunks.
  std::streamsize xsputn(const CharT* data, std::streamsize n) override {
    if constexpr (sizeof(CharT) == 1) {
      if (n >= static_cast<std::streamsize>(m_chars.size())) {
        if (!Flush() || !WriteBytes(data, static_cast<size_t>(n))) return 0;
        return n;
      }
    }
    return std::basic_streambuf<CharT>::xsputn(data, n);
  }

 private:
  bool WriteBytes(const void* data, size_t n) {
    if (n == 0) return true;
    if (!m_zip || zipWriteInFileInZip(m_zip, data, static_cast<unsigned>(n)) != ZIP_OK) m_failed = true;
    return !m_failed;
  }

  // At the end of the entry (final) every unit goes out; otherwise a high
  // surrogate at the end of the buffer waits for its other half.
  bool Flush(bool final = false) {
    CharT* begin = this->pbase();
    CharT* end = this->pptr();
    if constexpr (sizeof(CharT) == 1) {
      this->setp(m_chars.data(), m_chars.data() + m_chars.size());
      return WriteBytes(begin, static_cast<size_t>(end - begin));
    } else {
      const bool split = !final && end != begin && end[-1] >= 0xD800 && end[-1] < 0xDC00;
      const std::string utf8 =
          Utf16ToUtf8(std::u16string_view(begin, static_cast<size_t>(end - begin) - (split ? 1 : 0)));
      const CharT held = split ? end[-1] : CharT();
      this->setp(m_chars.data(), m_chars.data() + m_chars.size());
      if (split) {
        *this->pptr() = held;
        this->pbump(1);
      }
      return WriteBytes(utf8.data(), utf8.size());
    }
  }

  zipFile m_zip = nullptr;
  bool m_failed = false;
  std::array<CharT, 8192> m_chars;
};

template <class CharT>
class basic_zipfstream final : public std::basic_ostream<CharT> {
 public:
  basic_zipfstream() : std::basic_ostream<CharT>(&m_buffer) {}
  basic_zipfstream(zipFile zip, const std::string& entryName, const char* password = nullptr)
      : basic_zipfstream() {
    open(zip, entryName, password);
  }
  void open(zipFile zip, const std::string& entryName, const char* password = nullptr) {
    if (!m_buffer.open(zip, entryName, password)) this->setstate(std::ios_base::failbit);
  }
  bool is_open() const { return m_buffer.is_open(); }
  void close() {
    if (!m_buffer.close()) this->setstate(std::ios_base::failbit);
  }

 private:
  basic_zipfilebuf<CharT> m_buffer;
};

using zipfstream = basic_zipfstream<char>;
using wzipfstream = basic_zipfstream<char16_t>;
