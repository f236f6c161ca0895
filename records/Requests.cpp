#include "records/Requests.h"

#include "records/CipherKeys.h"

// Not a constant table: the cipher byte is the configured one, frozen here.
VEXA_BEGIN_MEMBERS(CLoginRequest)
  VEXA_MEMBER(9, Usertype)
  VEXA_MEMBER(10, UserID)
  VEXA_MEMBER(11, CardNO)
  VEXA_MEMBER(12, AccountNO)
  VEXA_MEMBER(13, UserCode)
  VEXA_MEMBER_FLAGS(14, CipherFlags(FreezeLoginPasswordCipherByte()), Password)
  VEXA_MEMBER(15, Username)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CUserUpdateRequest)
  VEXA_MEMBER(9, OldPassword)
  VEXA_MEMBER(10, NewPassword)
  VEXA_MEMBER(11, Email)
  VEXA_MEMBER(12, Updateflags)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CUploadRequest)
  VEXA_MEMBER(9, JobTicket)
  VEXA_MEMBER(10, Doctype)
  VEXA_MEMBER(11, UserID)
  VEXA_MEMBER(12, JobID)
  VEXA_MEMBER(13, FilePath)
  VEXA_MEMBER(14, Copies)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CReprintRequest)
  VEXA_MEMBER(9, JobID)
  VEXA_MEMBER(10, Freely)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CDownloadRequest)
  VEXA_MEMBER(9, JobID)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CDeleteRequest)
  VEXA_MEMBER(9, JobID)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CJobQuery)
  VEXA_MEMBER(9, UserID)
  VEXA_MEMBER(10, Doctype)
  VEXA_MEMBER(11, StartDate)
  VEXA_MEMBER(12, EndDate)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CPriceQuery)
  VEXA_MEMBER(9, FaretypeID)
  VEXA_MEMBER(10, TermID)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFlowQuery)
  VEXA_MEMBER(9, UserID)
  VEXA_MEMBER(10, Doctype)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CUpgradeQuery)
  VEXA_MEMBER(9, Type)
  VEXA_MEMBER(10, Version)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CUpgradeDownloadRequest)
  VEXA_MEMBER(9, ID)
VEXA_END_MEMBERS()
