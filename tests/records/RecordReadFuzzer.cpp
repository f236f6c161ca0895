// Arbitrary bytes as the body of every record the server sends, alone and
// as a list (a table); the first byte picks the type, whether it is a list
// (bit 7) and whether the generic record loop reads it instead of the
// packet stream's own (bit 6). Whatever is read is written back and
// formatted, so the writer and the formatter see every state a hostile
// body can leave behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <cstring>

#include "records/DocFile.h"
#include "records/ExcLog.h"
#include "records/ExtraValue.h"
#include "records/FileTransferRecords.h"
#include "records/Forminfo.h"
#include "records/Globaloption.h"
#include "records/JobFlow.h"
#include "records/JobTicket.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/Price.h"
#include "records/ResString.h"
#include "records/Terminfo.h"
#include "records/TranFlow.h"
#include "records/UpgradePack.h"
#include "records/Userinfo.h"
#include "serialization/DataTable.h"
#include "serialization/IstreamOnPacket.h"
#include "serialization/OstreamOnPacket.h"
#include "tests/serialization/PacketReaderCheck.h"
#include "tests/support/GenericStreams.h"

namespace {

bool g_generic = false;

template <class T>
void Exercise(const CDataBuffer& packet) {
  T record;
  CIstreamOnPacket in(packet);
  GenericIn generic(in);
  if (g_generic)
    ReadMembers(record, generic);
  else
    ReadMembers(record, in);
  CDataBuffer out;
  out.SetLength(kPacketBodyOffset);
  COstreamOnPacket writer(out);
  WriteMembers(record, writer);
  const MemberDescriptor* table = GetMemberDescriptors<T>();
  for (const MemberDescriptor* d = table; !d->IsTerminator(); ++d)
    MemberDescriptor::ToString(*d, reinterpret_cast<const char*>(&record) + d->offset, u"%d");
}

template <class T>
void Both(const CDataBuffer& packet, bool asTable) {
  if (asTable)
    Exercise<CDataTable<T>>(packet);
  else
    Exercise<T>(packet);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The same bytes as a packet stream, cut as their first byte says.
  if (size > 0) {
    CheckPacketReader(std::string(reinterpret_cast<const char*>(data), size), {static_cast<size_t>(data[0] % 17) + 1, 1u << 20},
                      1u << 16);
  }
  if (size < 1) return 0;
  CDataBuffer packet;
  uint8_t* p = packet.SetLength(static_cast<uint32_t>(kPacketBodyOffset + size - 1));
  std::memset(p, 0, kPacketBodyOffset);
  if (size > 1) std::memcpy(p + kPacketBodyOffset, data + 1, size - 1);
  const bool asTable = data[0] & 0x80;
  g_generic = data[0] & 0x40;
  switch (data[0] & 0x3F) {
    case 0: Both<CUserinfo>(packet, asTable); break;
    case 1: Both<CJobinfo>(packet, asTable); break;
    case 2: Both<CTerminfo>(packet, asTable); break;
    case 3: Both<CPrice>(packet, asTable); break;
    case 4: Both<CTranFlow>(packet, asTable); break;
    case 5: Both<CJobFlow>(packet, asTable); break;
    case 6: Both<CJobsStatis>(packet, asTable); break;
    case 7: Both<CGlobaloption>(packet, asTable); break;
    case 8: Both<CUpgradePack>(packet, asTable); break;
    case 9: Both<CExtraValue>(packet, asTable); break;
    case 10: Both<CForminfo>(packet, asTable); break;
    case 11: Both<CResString>(packet, asTable); break;
    case 12: Both<CDocFile>(packet, asTable); break;
    case 13: Both<CExcLog>(packet, asTable); break;
    case 14: Exercise<CFileCreateReply>(packet); break;
    case 15: Exercise<CFileWriteReply>(packet); break;
    case 16: Exercise<CFileOpenReply>(packet); break;
    case 17: Exercise<CFindDataReply>(packet); break;
    case 18: Exercise<CJobTicket>(packet); break;
    default: break;
  }
  return 0;
}
