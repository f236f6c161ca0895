#pragma once
// CDocFile: a document file held by the server, with its bytes.
#include <cstdint>

#include "platform/DataBuffer.h"
#include "serialization/Serializable.h"

class CDocFile : public Serializable<CDocFile> {
 public:
  int32_t ID = 0;
  CString DocName;
  CString FileName;
  CDataBuffer Value;
  VEXA_DECLARE_MEMBERS();
};
