#pragma once
// Streams that forward every value to the packet streams but keep the
// generic record loops (they do not override ReadRecord / WriteRecord), so
// that the packet streams' own fast loops can be checked against them.
//
//   CIstreamOnPacket in(packet);
//   GenericIn generic(in);
//   ReadMembers(record, generic);      // the loop of the member table
#include "serialization/IstreamBase.h"
#include "serialization/IstreamOnPacket.h"
#include "serialization/OstreamBase.h"
#include "serialization/OstreamOnPacket.h"

class GenericOut final : public COstreamBase {
 public:
  explicit GenericOut(COstreamOnPacket& inner) : m_inner(inner) {}
  void WriteValue(const MemberDescriptor& d, const void* data, int32_t length) override {
    m_inner.WriteValue(d, data, length);
  }
  void WriteTag(const MemberDescriptor& d, int tag) override { m_inner.WriteTag(d, tag); }

 private:
  COstreamOnPacket& m_inner;
};

class GenericIn final : public CIstreamBase {
 public:
  explicit GenericIn(CIstreamOnPacket& inner) : m_inner(inner) {}
  void ReadValue(const MemberDescriptor& d, streambuf& sink) override { m_inner.ReadValue(d, sink); }
  int ReadTag(const char** name) override { return m_inner.ReadTag(name); }
  void SkipValue() override { m_inner.SkipValue(); }

 private:
  CIstreamOnPacket& m_inner;
};
