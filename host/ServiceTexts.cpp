/*
 * Finds a numbered text by a linear search of a fixed table; an unknown id gives an empty string,
 * so callers need no null check.
 */
#include "host/ServiceTexts.h"

namespace host {
namespace {

struct NumberedString {
  uint32_t id;
  const char* text;
};

constexpr NumberedString kStrings[] = {
    {kIdsServiceName, "VexaClient"},
    {kIdsServiceDescription, "Qorvane文印系统客户端守护服务"},
    {kIdsProductTitle, "Qorvane自助文印系统客户端"},
};

}  // namespace

const char* ServiceString(uint32_t id) {
  for (const NumberedString& s : kStrings) {
    if (s.id == id) return s.text;
  }
  return "";
}

}  // namespace host
