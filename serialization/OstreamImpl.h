#pragma once
// COstreamImpl: the template layer between COstreamBase and a concrete
// output stream; it binds the derived class for the layers above it.
#include "serialization/OstreamBase.h"

template <class T>
class COstreamImpl : public COstreamBase {
 protected:
  T& Derived() { return static_cast<T&>(*this); }
};
