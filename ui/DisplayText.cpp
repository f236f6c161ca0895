/*
 * Looks for the server's text first; an empty key skips that lookup and goes straight to the
 * built-in string.
 */
#include "ui/DisplayText.h"

#include "resources/ResourceInstance.h"
#include "settings/Settings.h"

QString DisplayText(std::u16string_view key, uint32_t langId, uint32_t builtinId) {
  const CString server = key.empty() ? CString() : GetSettings().GetServerText(key, langId);
  if (!server.empty()) return QString::fromStdU16String(server);
  return GetResourceInstance().String(builtinId);
}
