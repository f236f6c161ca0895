/*
 * Gives each file-transfer record its member table, through which WriteMembers fills the request
 * packets. Numbering starts again at 9 in each table, so a number has meaning only within its own
 * record.
 */
#include "records/FileTransferRecords.h"

VEXA_BEGIN_MEMBERS(CFileCreateRequest)
  VEXA_MEMBER(9, Filename)
  VEXA_MEMBER(10, Filesize)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFileCreateReply)
  VEXA_MEMBER(9, StatusCode)
  VEXA_MEMBER(10, CacheHit)
  VEXA_MEMBER(11, SessionId)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFileWriteReply)
  VEXA_MEMBER(9, Written)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFileOpenRequest)
  VEXA_MEMBER(9, Filename)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFileOpenReply)
  VEXA_MEMBER(9, StatusCode)
  VEXA_MEMBER(10, FileName)
  VEXA_MEMBER(11, Filesize)
  VEXA_MEMBER(12, SessionId)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFileReadRequest)
  VEXA_MEMBER(9, Size)
  VEXA_MEMBER(10, SessionId)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFileCloseRequest)
  VEXA_MEMBER(9, SessionId)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFindData)
  VEXA_MEMBER(9, FileName)
  VEXA_MEMBER(10, FileAttributes)
  VEXA_MEMBER(11, CreationTime)
  VEXA_MEMBER(12, LastAccessTime)
  VEXA_MEMBER(13, LastWriteTime)
  VEXA_MEMBER(14, FileSize)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFindDataReply)
  VEXA_MEMBER(9, FindData)
VEXA_END_MEMBERS()

CFindDataReply::CFindDataReply(const CFindDataReply& other) { *this = other; }

CFindDataReply& CFindDataReply::operator=(const CFindDataReply& other) {
  // A vector of unique_ptr cannot be copy-assigned, so the copy goes through the assign operation
  // of the member's traits. The copy constructor comes here too, with FindData still empty.
  if (this != &other) TraitsFor<decltype(FindData)>::kOps.assign(&FindData, &other.FindData);
  return *this;
}
