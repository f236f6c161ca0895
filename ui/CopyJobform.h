#pragma once
// CCopyJobform (dialog 207): a copy job's pages in a grid (layout 234).
// Its grid's view state lives for the process only.
//
//   std::unique_ptr<CCopyJobform> form = CCopyJobform::Create(settings, parent);
//
// Thread safety: interface thread only.
#include "ui/Jobform.h"

class CCopyJobform final : public CJobform {
  Q_OBJECT
 public:
  static constexpr uint32_t kDialogId = 207;
  static constexpr uint32_t kLayoutId = 234;

  static std::unique_ptr<CCopyJobform> Create(CSettings& settings, QWidget* parent);
  ~CCopyJobform() override;

 private:
  CCopyJobform(CSettings& settings, QWidget* parent);
  bool PlaceControls(QWidget& resource) override;
};
