/*
 * Compares settings by their XML markup to tell which of a user's values came from the
 * machine-wide configuration. Take writes the freshly read settings out again and keeps the markup
 * of what the machine-wide document names, with a copy of Network and the names of its locked
 * members. ApplyLocks copies members back from that copy, and Strip drops matching or locked nodes
 * from a document about to be saved. Both depend on an earlier Take and change nothing without
 * one.
 */
#include "settings/MachineSettings.h"

#include "platform/Strings.h"
#include "platform/SystemLog.h"
#include "serialization/MemberDescriptor.h"
#include "serialization/XmlOstream.h"
#include "settings/Settings.h"

namespace {

const MemberDescriptor* Member(const MemberDescriptor* table, std::u16string_view name) {
  const std::string utf8 = Utf16ToUtf8(name);
  return FindMember(table, kTagByName, utf8.c_str());
}

std::u16string Markup(const XMLNode& node) {
  std::u16string text;
  node.Write(text, 0);
  return text;
}

// An empty member yields the section alone, which is the key of an array: ResStrings stays
// ResStrings, while Network and Ip give the backslash path that SelectNode is asked for.
std::u16string Join(std::u16string_view section, std::u16string_view member) {
  std::u16string path(section);
  if (!member.empty()) path.append(u"\\").append(member);
  return path;
}

}  // namespace

void CMachineSettings::Take(const XMLNode& root, const CSettings& settings) {
  m_named.clear();
  m_lockedNetwork.clear();
  m_network = settings.Network;
  COstreamOnXml out(u"configuration");
  if (!WriteMembers(settings, out)) return;
  XMLNode* written = out.GetDocument().GetRootElement();
  if (!written) return;
  for (const auto& section : root.GetChildren()) {
    if (section->GetType() != XMLNode::kElement) continue;
    const std::u16string& name = section->GetName();
    if (name == kLockElement) {
      for (const auto& entry : section->GetChildren()) {
        if (entry->GetType() != XMLNode::kElement) continue;
        const std::u16string& member = entry->GetText();
        if (entry->GetName() == u"Network" && Member(CNetworkSettings::GetMemberDescriptors(), member)) {
          m_lockedNetwork.insert(member);
        } else {
          platform::WriteSystemLog(platform::LogLevel::kWarning,
                                   "settings: the machine-wide lock " + Utf16ToUtf8(entry->GetName()) + " " +
                                       Utf16ToUtf8(member) + " names no Network member; ignored");
        }
      }
      continue;
    }
    const MemberDescriptor* d = Member(CSettings::GetMemberDescriptors(), name);
    if (!d) continue;  // the reader skipped it too
    if (d->IsArray()) {
      // An array is taken whole: its items have no names of their own.
      if (XMLNode* node = written->SelectNode(name)) m_named[Join(name, {})] = Markup(*node);
      continue;
    }
    for (const auto& member : section->GetChildren()) {
      if (member->GetType() != XMLNode::kElement) continue;
      const std::u16string path = Join(name, member->GetName());
      // The markup comes from the rewritten document, not from the administrator's text, so
      // spacing chosen by hand there cannot make an equal value look different in Strip.
      if (XMLNode* node = written->SelectNode(path)) m_named[path] = Markup(*node);
    }
  }
}

bool CMachineSettings::IsLocked(std::u16string_view section, std::u16string_view member) const {
  return section == u"Network" && m_lockedNetwork.count(std::u16string(member)) != 0;
}

void CMachineSettings::ApplyLocks(CSettings& settings) const {
  for (const std::u16string& name : m_lockedNetwork) {
    // The result needs no null check, because Take inserts a name only after this same lookup has
    // found it.
    const MemberDescriptor* d = Member(CNetworkSettings::GetMemberDescriptors(), name);
    d->traits->assign(reinterpret_cast<char*>(&settings.Network) + d->offset,
                      reinterpret_cast<const char*>(&m_network) + d->offset);
  }
}

void CMachineSettings::Strip(XMLNode& root) const {
  for (const auto& [path, markup] : m_named) {
    XMLNode* node = root.SelectNode(path);
    if (node && Markup(*node) == markup) node->GetParent()->RemoveChild(node);
  }
  // Locked members go whatever their value; one that the loop above has already removed is simply
  // not found.
  for (const std::u16string& name : m_lockedNetwork) {
    if (XMLNode* node = root.SelectNode(Join(u"Network", name))) node->GetParent()->RemoveChild(node);
  }
}
