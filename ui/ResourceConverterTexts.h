#pragma once
// The value converters' texts as the program shows them: the numbered
// strings of the selected resource instance and the locales of its
// language ids. Passed to RegisterValueConverters at start-up.
//
//   RegisterValueConverters(ResourceConverterTexts());
//
// Thread safety: the functions read the resource instance; call them on the
// interface thread, as the grids do.
#include "grid/ValueConverters.h"

ConverterTexts ResourceConverterTexts();
