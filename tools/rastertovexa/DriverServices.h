#pragma once
// CDriverServices: the host's services interface, handed to the plug-in by
// PublishDriverInterface. The spool buffer it offers discards everything:
// no printer is behind this driver. It only counts the bytes, so that a
// caller can see what the plug-in sent.
//
// Owned by the host (not freed by its reference count, which only guards
// against a plug-in releasing more than it took). One thread.
#include <atomic>
#include <cstdint>

#include "platform/PrinterDriver.h"

class CDriverServices final : public IPrintOemDriverUni {
 public:
  CDriverServices() = default;
  ~CDriverServices() = default;
  CDriverServices(const CDriverServices&) = delete;
  CDriverServices& operator=(const CDriverServices&) = delete;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;

  HRESULT DrvGetDriverSetting(void*, const char*, void*, DWORD, DWORD*, DWORD*) override;
  HRESULT DrvWriteSpoolBuf(PDEVOBJ, void* buffer, DWORD size, DWORD* written) override;
  HRESULT DrvXMoveTo(PDEVOBJ, int, DWORD, int*) override;
  HRESULT DrvYMoveTo(PDEVOBJ, int, DWORD, int*) override;
  HRESULT DrvGetStandardVariable(PDEVOBJ, DWORD, void*, DWORD, DWORD*) override;

  uint64_t BytesDiscarded() const { return m_discarded; }
  ULONG References() const { return m_refs; }

 private:
  std::atomic<ULONG> m_refs{1};
  uint64_t m_discarded = 0;
};
