#pragma once
// Kept at this path for the folders that include it from here; the
// definitions live one floor lower, where net/ reaches them too.
#include "platform/DataBuffer.h"
