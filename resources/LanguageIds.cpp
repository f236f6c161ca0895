#include "resources/LanguageIds.h"

namespace resources {

QLocale LocaleFromLangId(uint32_t langId) {
  struct Entry {
    uint16_t id;
    const char* name;
  };
  // The languages an installation is likely to meet; the settings' own
  // table of locale names maps onto these.
  static constexpr Entry kTable[] = {
      {0x0804, "zh_CN"}, {0x0404, "zh_TW"}, {0x0C04, "zh_HK"}, {0x1004, "zh_SG"}, {0x0409, "en_US"},
      {0x0809, "en_GB"}, {0x0411, "ja_JP"}, {0x0412, "ko_KR"}, {0x0407, "de_DE"}, {0x040C, "fr_FR"},
      {0x0410, "it_IT"}, {0x0C0A, "es_ES"}, {0x0419, "ru_RU"}, {0x0416, "pt_BR"}, {0x0816, "pt_PT"},
      {0x0413, "nl_NL"}, {0x0415, "pl_PL"}, {0x041F, "tr_TR"}, {0x041E, "th_TH"}, {0x042A, "vi_VN"},
  };
  const uint16_t id = static_cast<uint16_t>(langId & 0xFFFF);
  for (const Entry& e : kTable) {
    if (e.id == id) return QLocale(QString::fromLatin1(e.name));
  }
  return QLocale::c();
}

}  // namespace resources
