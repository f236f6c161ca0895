#pragma once
// CIstreamImpl: the template layer between CIstreamBase and a concrete
// input stream; it binds the derived class for the layers above it.
#include "serialization/IstreamBase.h"

template <class T>
class CIstreamImpl : public CIstreamBase {
 protected:
  T& Derived() { return static_cast<T&>(*this); }
};
