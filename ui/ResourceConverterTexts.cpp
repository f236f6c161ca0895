/*
 * Fills the converter's callbacks with lookups that fetch the resource instance on each call, not
 * once when built.
 */
#include "ui/ResourceConverterTexts.h"

#include "resources/LanguageIds.h"
#include "resources/ResourceInstance.h"

ConverterTexts ResourceConverterTexts() {
  ConverterTexts texts;
  texts.string = [](uint32_t id) { return GetResourceInstance().String(id).toStdU16String(); };
  texts.locale = [](uint32_t langId) { return resources::LocaleFromLangId(langId); };
  return texts;
}
