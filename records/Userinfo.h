#pragma once
// CUserinfo: a user account; the answer to login and to a user update, and
// the logged-in user kept by the server client. Money in hundredths.
#include <cstdint>

#include "serialization/Serializable.h"

class CUserinfo : public CSqlDataRecord<CUserinfo> {
 public:
  int32_t UserID = 0;
  CString Username;
  CString Aliasname;
  int32_t Sex = -1;  // 0 male, 1 female
  CString CardNO;
  CString AccountNO;
  CString UserCode;
  int32_t HierarchyID = 0;
  DateStruct Birthday = DateStruct::Today();
  CString Email;
  CString PhoneNumber;
  CString Address;
  CString Memo;
  CString IDCard;
  int32_t UsertypeID = 0;
  DateStruct ExpireDate = DateStruct::Today().AddDays(1000);
  int32_t Balance = 0;
  int32_t SubSeq_1 = 0;
  int32_t SubSeq_2 = 0;
  int32_t SubSeq_3 = 0;
  CString Password;
  int32_t Userflags = 0;
  int32_t FaretypeID = 0;
  CString Usertype;
  CString Faretype;
  int32_t CardAmt = 0;
  CString Deptcode;
  VEXA_DECLARE_MEMBERS();
};
