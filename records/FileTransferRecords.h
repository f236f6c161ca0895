/*
 * Carries the state of a chunked transfer from one request to the next. An upload begins with
 * CFileCreateRequest and a download with CFileOpenRequest; the SessionId of the reply then goes
 * into the read and close records. Upload chunks have only a reply record, because UploadFile lays
 * out their header by hand.
 */
#pragma once
// The records of the file-transfer commands: create, write, open, read,
// close and list. Plain structures with member tables.
#include <cstdint>
#include <memory>
#include <vector>

#include "serialization/Serializable.h"

class CFileCreateRequest : public Serializable<CFileCreateRequest> {
 public:
  CString Filename;
  // UploadFile sends 0xFFFFFFFF here when the stream cannot seek to its end.
  uint64_t Filesize = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFileCreateReply : public Serializable<CFileCreateReply> {
 public:
  int32_t StatusCode = 0;
  // UploadFile uses this as a ceiling on its chunk size, the smaller of this and kChunkSize; 0
  // makes the first chunk empty, which ends the upload.
  uint32_t CacheHit = 0;
  // With 0 there is no session to close, and the chunk header shrinks from 16 bytes to 4.
  uint64_t SessionId = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFileWriteReply : public Serializable<CFileWriteReply> {
 public:
  uint32_t Written = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFileOpenRequest : public Serializable<CFileOpenRequest> {
 public:
  CString Filename;
  VEXA_DECLARE_MEMBERS();
};

class CFileOpenReply : public Serializable<CFileOpenReply> {
 public:
  int32_t StatusCode = 0;
  CString FileName;
  uint64_t Filesize = 0;
  uint64_t SessionId = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFileReadRequest : public Serializable<CFileReadRequest> {
 public:
  // There is no offset: Download sends the same packet again for each chunk.
  uint32_t Size = 0;
  uint64_t SessionId = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFileCloseRequest : public Serializable<CFileCloseRequest> {
 public:
  uint64_t SessionId = 0;
  VEXA_DECLARE_MEMBERS();
};

// One file of a listing; the times are file times (100-ns counts).
class CFindData : public Serializable<CFindData> {
 public:
  CString FileName;
  uint32_t FileAttributes = 0;
  FileTime CreationTime;
  FileTime LastAccessTime;
  FileTime LastWriteTime;
  int64_t FileSize = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFindDataReply : public Serializable<CFindDataReply> {
 public:
  std::vector<std::unique_ptr<CFindData>> FindData;
  CFindDataReply() = default;
  CFindDataReply(const CFindDataReply& other);
  CFindDataReply& operator=(const CFindDataReply& other);
  // Declaring the copy operations suppresses the implicit moves, so they are requested here.
  CFindDataReply(CFindDataReply&&) noexcept = default;
  CFindDataReply& operator=(CFindDataReply&&) noexcept = default;
  VEXA_DECLARE_MEMBERS();
};
