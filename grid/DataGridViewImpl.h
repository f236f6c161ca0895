#pragma once
// CDataGridViewImpl<T>: a grid over a table of records that answers the
// value requests itself: each leaf column shows its bound member of the
// row's record (CColumnBindings); columns without a member (actions,
// computed values) are still asked of the owner's handler.
// CDataGridViewCtrl<T> is the control the job forms place.
//
//   CDataGridViewCtrl<CFixedPage> pages(this);
//   pages.SetConverterResolver(FindValueConverter);
//   pages.LoadLayout(235);
//   pages.SetDataSource(ticket.FixedPages);   // rows are shared, not copied
//
// Thread safety: the interface thread. The table locks itself, so the pipe
// worker may add rows to the source meanwhile; the grid shows the rows it
// was given until SetDataSource is called again.
#include <utility>

#include "grid/ColumnBindings.h"
#include "grid/GridViewImpl.h"
#include "serialization/DataTable.h"

template <class T>
class CDataGridViewImpl : public CGridViewImpl {
 public:
  explicit CDataGridViewImpl(QWidget* parent = nullptr) : CGridViewImpl(parent) {}

  // Set before SetDataSource; the daemon passes its converter registry.
  void SetConverterResolver(ConverterResolver resolver) { m_resolver = std::move(resolver); }

  // Binds every leaf column, then sets the row count to the records'.
  void SetDataSource(const CDataTable<T>& records) {
    m_records = records;
    m_bindings.template Bind<T>(GetColumns(), m_resolver);
    SetRowCount(static_cast<int>(m_records.GetCount()));
  }
  const CDataTable<T>& GetDataSource() const { return m_records; }
  const CColumnBindings& GetBindings() const { return m_bindings; }

 protected:
  bool RequestCellValue(GridViewCellValueEventArgs& args) override {
    const CColumnBindings::Binding* binding = m_bindings.Get(args.Column);
    if (!binding || !binding->descriptor) return CGridViewImpl::RequestCellValue(args);
    CDataRowRef<T> row = m_records.GetAt(static_cast<size_t>(args.Row));
    if (!row) return false;
    CString text;
    if (!m_bindings.Format(args.Column, row.Get(), text)) return false;
    args.SetText(text);
    return true;
  }
  // A new layout has new leaves: bind them against the same records.
  void OnColumnsChanged() override { m_bindings.template Bind<T>(GetColumns(), m_resolver); }

 private:
  ConverterResolver m_resolver;
  CDataTable<T> m_records;
  CColumnBindings m_bindings;
};

template <class T>
class CDataGridViewCtrl final : public CDataGridViewImpl<T> {
 public:
  using CDataGridViewImpl<T>::CDataGridViewImpl;
};
