/*
 * Connects grid columns to record members and turns a bound member into cell text. Bind resolves
 * names once per layout and keeps one binding per leaf, so Format only needs an index lookup and
 * the member's offset. Bind must run again when the columns change, as the stored indexes follow
 * their leaf order.
 */
#include "grid/ColumnBindings.h"

#include <string>

namespace {

constexpr std::u16string_view kConverterPrefix = u"Converter=";

}  // namespace

void CColumnBindings::Bind(const MemberDescriptor* table, const CGridColumns& columns,
                           const ConverterResolver& resolver) {
  m_bindings.clear();
  m_bindings.reserve(static_cast<size_t>(columns.LeafCount()));
  for (int i = 0; i < columns.LeafCount(); ++i) {
    const CGridColumn& column = columns.Leaf(i);
    Binding binding;
    if (table && !column.DataMemberBinding.empty()) {
      const std::string name = Utf16ToUtf8(column.DataMemberBinding);
      binding.descriptor = FindMember(table, kTagByName, name.c_str());
    }
    const std::u16string_view format = column.CellFormat;
    // "Converter=Price" yields the name "Price". A format shorter than the prefix is fine, because
    // substr stops at its end.
    if (format.substr(0, kConverterPrefix.size()) == kConverterPrefix) {
      const std::string name = Utf16ToUtf8(format.substr(kConverterPrefix.size()));
      if (resolver) binding.converter = resolver(name);
    } else {
      binding.format = column.CellFormat;
    }
    // Added even when no member was found, so that binding i stays with leaf i.
    m_bindings.push_back(std::move(binding));
  }
}

const CColumnBindings::Binding* CColumnBindings::Get(int column) const {
  if (column < 0 || static_cast<size_t>(column) >= m_bindings.size()) return nullptr;
  return &m_bindings[static_cast<size_t>(column)];
}

bool CColumnBindings::Format(int column, const void* record, CString& text) const {
  const Binding* binding = Get(column);
  if (!binding || !binding->descriptor || !record) return false;
  // The record must be of the type whose table was given to Bind, as the offset is applied
  // unchecked.
  const void* member = static_cast<const char*>(record) + binding->descriptor->offset;
  text = binding->converter ? MemberDescriptor::ToString(*binding->descriptor, member, binding->converter)
                            : MemberDescriptor::ToString(*binding->descriptor, member, binding->format.c_str());
  return true;
}
