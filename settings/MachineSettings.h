#pragma once
// CMachineSettings: what the administrator's machine-wide configuration
// file gave every user of the machine. It is read under the user's own file
// (same format; what it leaves out keeps the built-in defaults), and it may
// lock members of Network so that the user's file cannot change them:
//
//   <configuration>
//   	<Network><Ip>print.lab.example</Ip></Network>
//   	<Lock><Network>Ip</Network><Network>Port</Network></Lock>
//   </configuration>
//
// It remembers each member the file names ("Network\\Ip", a whole array
// section such as "ResStrings") as it stood after that file was read. The
// user's file is written without a member that still equals it, so that a
// later change of the machine-wide file reaches the user, and never with a
// locked member.
//
//   machine.Take(*doc.GetRootElement(), settings);   // after reading doc into settings
//   ... read the user's file into settings ...
//   machine.ApplyLocks(settings);
//   machine.Strip(*out.GetDocument().GetRootElement());  // before saving
//
// Thread safety: interface thread, with the settings root it belongs to.
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "settings/Sections.h"

class CSettings;
class XMLNode;

class CMachineSettings {
 public:
  static constexpr char16_t kLockElement[] = u"Lock";

  // root: the machine-wide document's root element, already read into
  // settings. Lock entries that name no Network member are logged and
  // left out.
  void Take(const XMLNode& root, const CSettings& settings);
  bool IsLocked(std::u16string_view section, std::u16string_view member) const;
  // Gives the locked members back the machine-wide values.
  void ApplyLocks(CSettings& settings) const;
  // Removes from a document about to be written as the user's file every
  // member that equals what the machine-wide file left, and every locked
  // member.
  void Strip(XMLNode& root) const;

 private:
  // "Section\\Member" -> the member's markup after the machine-wide file.
  std::map<std::u16string, std::u16string> m_named;
  std::set<std::u16string> m_lockedNetwork;
  CNetworkSettings m_network;
};
