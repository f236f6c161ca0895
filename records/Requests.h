#pragma once
// The request records the client sends to the server, one per command
// that carries a body. Plain structures with member tables.
//
// CLoginRequest carries the typed identifier only in the member chosen by
// the identifier kind (0 UserID, 1 AccountNO, 2 CardNO, 3 UserCode,
// 4 Username); Password is enciphered with the login password's cipher
// byte (CipherKeys.h), which the table takes when it is first used.
#include <cstdint>

#include "records/JobTicket.h"
#include "serialization/Serializable.h"

class CLoginRequest : public Serializable<CLoginRequest> {
 public:
  int32_t Usertype = 1;  // the client always logs in as a user
  int32_t UserID = 0;
  CString CardNO;
  CString AccountNO;
  CString UserCode;
  CString Password;
  CString Username;
  VEXA_DECLARE_MEMBERS();
};

class CUserUpdateRequest : public Serializable<CUserUpdateRequest> {
 public:
  static constexpr int32_t kChangePassword = 1;
  static constexpr int32_t kChangeEmail = 2;
  CString OldPassword;
  CString NewPassword;
  CString Email;
  int32_t Updateflags = 0;
  VEXA_DECLARE_MEMBERS();
};

class CUploadRequest : public Serializable<CUploadRequest> {
 public:
  CJobTicket JobTicket;
  int32_t Doctype = 0;
  int32_t UserID = 0;
  int32_t JobID = 0;
  CString FilePath;
  int32_t Copies = 0;
  VEXA_DECLARE_MEMBERS();
};

class CReprintRequest : public Serializable<CReprintRequest> {
 public:
  int32_t JobID = 0;
  int8_t Freely = 0;
  VEXA_DECLARE_MEMBERS();
};

class CDownloadRequest : public Serializable<CDownloadRequest> {
 public:
  int32_t JobID = 0;
  VEXA_DECLARE_MEMBERS();
};

class CDeleteRequest : public Serializable<CDeleteRequest> {
 public:
  int32_t JobID = 0;
  VEXA_DECLARE_MEMBERS();
};

class CJobQuery : public Serializable<CJobQuery> {
 public:
  int32_t UserID = 0;
  int32_t Doctype = 0;
  DateStruct StartDate;
  DateStruct EndDate;
  VEXA_DECLARE_MEMBERS();
};

class CPriceQuery : public Serializable<CPriceQuery> {
 public:
  int32_t FaretypeID = 0;
  int32_t TermID = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFlowQuery : public Serializable<CFlowQuery> {
 public:
  int32_t UserID = 0;
  int32_t Doctype = 0;
  VEXA_DECLARE_MEMBERS();
};

class CUpgradeQuery : public Serializable<CUpgradeQuery> {
 public:
  int32_t Type = 0;
  CString Version;
  VEXA_DECLARE_MEMBERS();
};

class CUpgradeDownloadRequest : public Serializable<CUpgradeDownloadRequest> {
 public:
  int32_t ID = 0;
  VEXA_DECLARE_MEMBERS();
};
