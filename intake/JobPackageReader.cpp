/*
 * Reads a job's zip archive back within the bounds in m_limits: the ticket from its XML member and
 * the pages from PNG members. Open must succeed first; ReadMember and ReadPage then use OpenMember
 * to select an entry, inflate it piece by piece and close it again, which is where its checksum is
 * judged. Pages are never unpacked as a whole: libpng pulls bytes through PngRead, and PngError
 * brings a failure back to DecodePng by longjmp. Failures come back as false with a reason in why.
 */
#include "intake/JobPackageReader.h"

#include <png.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <new>

#include "serialization/XmlIstream.h"

namespace {

// minizip: 2 compares names without regard to case.
constexpr int kIgnoreCase = 2;
constexpr size_t kBlock = 8192;
// Ancillary chunks (text, profiles) never need more than this.
constexpr png_alloc_size_t kMaxChunkBytes = 8u << 20;

// State shared by the libpng callbacks and ReadPage. read counts the PNG bytes handed out against
// limit. failure points to a literal or into this object's own message, so it is valid only as
// long as the object is.
struct PngSource {
  unzFile zip;
  uint64_t limit;
  uint64_t read = 0;
  const char* failure = nullptr;
  char message[128] = {};
};

// libpng expects exactly n bytes, so this either fills the whole request or leaves through
// png_error, which does not return.
void PngRead(png_structp png, png_bytep data, size_t n) {
  auto* source = static_cast<PngSource*>(png_get_io_ptr(png));
  // Comparing with what is left avoids a sum that could wrap. With limit 100 and read 90, 10 are
  // left and a request for 20 is refused.
  if (n > source->limit - std::min(source->read, source->limit)) {
    source->failure = "the page is larger than a page file can be";
    png_error(png, source->failure);
  }
  size_t done = 0;
  // minizip may return fewer bytes than asked and reports the count as an int, hence the loop and
  // the cap at INT_MAX.
  while (done < n) {
    const unsigned want = static_cast<unsigned>(std::min<size_t>(n - done, INT_MAX));
    const int got = unzReadCurrentFile(source->zip, data + done, want);
    if (got <= 0) {
      source->failure = got == 0 ? "the page ends early" : "the page's compressed data is damaged";
      png_error(png, source->failure);
    }
    done += static_cast<size_t>(got);
  }
  source->read += n;
}

void PngError(png_structp png, png_const_charp message) {
  auto* source = static_cast<PngSource*>(png_get_error_ptr(png));
  // A reason that PngRead set before calling png_error is kept; only libpng's own complaints are
  // worded here.
  if (!source->failure) {
    std::snprintf(source->message, sizeof(source->message), "the page image is damaged: %s", message);
    source->failure = source->message;
  }
  png_longjmp(png, 1);
}

// An empty handler keeps libpng from printing its warnings to standard error.
void PngWarning(png_structp, png_const_charp) {}

// Everything that is modified after setjmp lives behind pointers, so its
// value is defined after a longjmp.
bool DecodePng(PngSource& source, uint64_t maxImageBytes, CPageBitmap& page) {
  const auto rowsRef = std::make_unique<std::vector<png_bytep>>();
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &source, PngError, PngWarning);
  if (!png) {
    source.failure = "out of memory";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    source.failure = "out of memory";
    return false;
  }
  // Every png_error below lands here with the reason already in source.failure. The other early
  // returns do not pass this way and free the libpng structures themselves.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    page = CPageBitmap();
    return false;
  }
  png_set_read_fn(png, &source, PngRead);
  png_set_chunk_malloc_max(png, kMaxChunkBytes);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // The transforms below make every page 8-bit RGB, or RGBA where it has
  // alpha or a transparent colour: the bound is on those bytes, judged from
  // the header before the decoder or we allocate anything of the image's.
  const bool alpha = (png_get_color_type(png, info) & PNG_COLOR_MASK_ALPHA) != 0 ||
                     png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  const uint32_t expected = alpha ? 4 : 3;
  // The cast makes the product 64 bits wide: 100,000 x 100,000 x 3 is 30,000,000,000 and would
  // wrap in 32.
  if (static_cast<uint64_t>(width) * height * expected > maxImageBytes) {
    source.failure = "the page's image takes more bytes than a page can have";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Expanding turns palettes into RGB, small grey samples into 8 bits and a transparent colour
  // into alpha. The transforms must be set before png_read_update_info, which makes the channel
  // count and row size below describe the converted rows.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const uint32_t channels = png_get_channels(png, info);
  const size_t stride = png_get_rowbytes(png, info);
  // Confirms that the converted layout is the one the bound was computed for, and applies the
  // bound again to the real row size before that much is allocated.
  if (channels != expected || stride < static_cast<size_t>(width) * channels ||
      static_cast<uint64_t>(stride) * height > maxImageBytes) {
    source.failure = "the page has a pixel format that cannot be shown";
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  try {
    page.pixels.resize(stride * height);
    rowsRef->resize(height);
  } catch (const std::bad_alloc&) {
    source.failure = "out of memory for the page";
    png_destroy_read_struct(&png, &info, nullptr);
    page = CPageBitmap();
    return false;
  }
  // Taken only after the resize, which may move the buffer. With a stride of 300, row 2 starts at
  // byte 600.
  for (png_uint_32 y = 0; y < height; ++y) (*rowsRef)[y] = page.pixels.data() + y * stride;
  png_read_image(png, rowsRef->data());
  // Reads on through the closing chunk, so damage behind the pixels fails the page too.
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  page.width = width;
  page.height = height;
  page.channels = channels;
  page.stride = stride;
  return true;
}

}  // namespace

// m_zip is set only after all checks, so a failed Open leaves the reader closed, and any earlier
// package is closed in either case.
bool CJobPackageReader::Open(const std::string& path, std::string& why) {
  Close();
  unzFile zip = unzOpen64(path.c_str());
  if (!zip) {
    why = "the package is not a zip archive or cannot be read";
    return false;
  }
  unz_global_info64 global{};
  if (unzGetGlobalInfo64(zip, &global) != UNZ_OK) {
    unzClose(zip);
    why = "the package's directory cannot be read";
    return false;
  }
  if (global.number_entry > m_limits.entries) {
    unzClose(zip);
    why = "the package has more entries than a job can have";
    return false;
  }
  m_zip = zip;
  return true;
}

void CJobPackageReader::Close() {
  if (m_zip) unzClose(m_zip);
  m_zip = nullptr;
}

// On true the member is the archive's open current file, and the caller has to end it with
// unzCloseCurrentFile; on false nothing is left open.
bool CJobPackageReader::OpenMember(std::string_view name, std::string& why) {
  if (!m_zip) {
    why = "no package is open";
    return false;
  }
  const std::string wanted(name);
  // c_str() ends at the first NUL, so a name holding one would otherwise find the member named by
  // its first part.
  if (wanted.empty() || wanted.find('\0') != std::string::npos ||
      unzLocateFile(m_zip, wanted.c_str(), kIgnoreCase) != UNZ_OK) {
    why = "the package has no member \"" + wanted.substr(0, 260) + "\"";
    return false;
  }
  unz_file_info64 info{};
  if (unzGetCurrentFileInfo64(m_zip, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
    why = "the package's entry for \"" + wanted + "\" is damaged";
    return false;
  }
  // Bit 0 of a zip entry's flags marks it as encrypted.
  if (info.flag & 1) {
    why = "the member \"" + wanted + "\" is encrypted";
    return false;
  }
  if (unzOpenCurrentFile(m_zip) != UNZ_OK) {
    why = "the member \"" + wanted + "\" cannot be opened";
    return false;
  }
  return true;
}

bool CJobPackageReader::ReadMember(std::string_view name, uint64_t maxBytes, std::string& bytes, std::string& why) {
  bytes.clear();
  if (!OpenMember(name, why)) return false;
  char block[kBlock];
  bool ok = true;
  for (;;) {
    const int got = unzReadCurrentFile(m_zip, block, sizeof(block));
    if (got == 0) break;
    if (got < 0) {
      why = "the member \"" + std::string(name) + "\" is damaged";
      ok = false;
      break;
    }
    // Counts the bytes really inflated rather than a size the archive states. With maxBytes
    // 10,000, a first block of 8,192 fits and a second full one, making 16,384, is refused before
    // it is appended.
    if (bytes.size() + static_cast<size_t>(got) > maxBytes) {
      why = "the member \"" + std::string(name) + "\" is larger than " + std::to_string(maxBytes) + " bytes";
      ok = false;
      break;
    }
    bytes.append(block, static_cast<size_t>(got));
  }
  // Closing checks the member's CRC once it was read to the end.
  const int closed = unzCloseCurrentFile(m_zip);
  if (ok && closed != UNZ_OK) {
    why = "the member \"" + std::string(name) + "\" fails its checksum";
    ok = false;
  }
  // The caller gets the whole member or an empty string, never a part.
  if (!ok) bytes.clear();
  return ok;
}

bool CJobPackageReader::ReadTicket(CJobTicket& ticket, std::string& why) {
  std::string text;
  if (!ReadMember("Metadata.xml", m_limits.metadataBytes, text, why)) return false;
  CIstreamOnXml in;
  // Filled separately, so the caller's ticket stays unchanged when parsing fails halfway.
  CJobTicket read;
  if (!in.OpenBytes(text, nullptr) || !ReadMembers(read, in)) {
    why = "the package's Metadata.xml is not a job ticket";
    return false;
  }
  ticket = std::move(read);
  return true;
}

bool CJobPackageReader::ReadPage(std::string_view name, CPageBitmap& page, std::string& why) {
  page = CPageBitmap();
  if (!OpenMember(name, why)) return false;
  // Two bounds apply: pageBytes to the PNG data as read from the member, pageImageBytes to the
  // decoded pixels, since a small file can unfold into a huge image.
  PngSource source{m_zip, m_limits.pageBytes};
  bool ok = DecodePng(source, m_limits.pageImageBytes, page);
  const int closed = unzCloseCurrentFile(m_zip);
  // The image may end before the member does: only a whole read is checked.
  if (ok && closed == UNZ_CRCERROR) {
    source.failure = "the page fails its checksum";
    ok = false;
  }
  if (!ok) {
    // Copies the reason into a string while source, which may hold its text, still exists.
    why = std::string(source.failure ? source.failure : "the page cannot be read") + " (" + std::string(name) + ")";
    page = CPageBitmap();
  }
  return ok;
}
