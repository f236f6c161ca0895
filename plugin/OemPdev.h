#pragma once
// COemPdev: what the plug-in keeps per PDEV: the driver's own entry points
// for the 29 drawing calls the plug-in hooks, so that each hook can pass its
// call on to the driver of the PDEV it is called for. HookTable() is the
// table the plug-in hands the driver in EnableDriver.
//
//   auto pdev = COemPdev::Create(*driverEnableData);  // in EnablePDEV
//   PFN bitBlt = pdev->Entry(INDEX_DrvBitBlt);
//
// Created and destroyed on the driver's thread for that PDEV; read by the
// hooks, which the driver calls one at a time per PDEV.
#include <array>
#include <cstddef>
#include <memory>

#include "platform/PrinterDriver.h"

class COemPdev final {
 public:
  static constexpr size_t kHookCount = 29;

  // Null when no memory could be had.
  static std::unique_ptr<COemPdev> Create(const DRVENABLEDATA& driverEnableData);

  // The driver's entry point for a DDI index, or null.
  PFN Entry(ULONG index) const;

  // The plug-in's hooks, in the order the driver receives them.
  static const std::array<DRVFN, kHookCount>& HookTable();

 private:
  std::array<PFN, kHookCount> m_entries{};
};

// The PDEV of a device object (a surface's dhpdev), or null.
COemPdev* PdevOf(DHPDEV dhpdev);
