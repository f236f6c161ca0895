#pragma once
// CColumnBindings: for each leaf column of a grid, the record member it
// shows and the value converter that formats it, and the text of a bound
// cell. The data grid keeps one for its records; the main window keeps one
// per category.
//
//   CColumnBindings bindings;
//   bindings.Bind<CJobinfo>(grid.GetColumns(), FindValueConverter);
//   CString text;
//   if (bindings.Format(column, &job, text)) args->SetText(text);
//   else ...                                   // action or computed column
//
// Members are found by exact, case-sensitive name; a converter named by
// "Converter=" that is not registered leaves the column without converter,
// and the member then shows its own text.
// Thread safety: built and used on the interface thread.
#include <functional>
#include <string_view>
#include <vector>

#include "grid/GridColumns.h"
#include "serialization/FormatProvider.h"
#include "serialization/MemberDescriptor.h"

// Finds a registered value converter by name; null when there is none.
using ConverterResolver = std::function<IFormatProvider*(std::string_view name)>;

class CColumnBindings {
 public:
  struct Binding {
    const MemberDescriptor* descriptor = nullptr;
    IFormatProvider* converter = nullptr;
    // CellFormat when it is a format text (not a converter reference).
    CString format;
  };

  void Bind(const MemberDescriptor* table, const CGridColumns& columns, const ConverterResolver& resolver);
  template <class T>
  void Bind(const CGridColumns& columns, const ConverterResolver& resolver) {
    Bind(GetMemberDescriptors<T>(), columns, resolver);
  }
  void Clear() { m_bindings.clear(); }

  size_t GetCount() const { return m_bindings.size(); }
  const Binding* Get(int column) const;
  // The text of the column's member of record; false when the column has no
  // member, which leaves the cell to the owner.
  bool Format(int column, const void* record, CString& text) const;

 private:
  std::vector<Binding> m_bindings;
};
