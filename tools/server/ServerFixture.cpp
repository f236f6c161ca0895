/*
 * Ties the fixture records to the XML record reader: the tables list each record's members, and
 * both loaders open their source, a file or text in memory, and fill one CServerFixture through
 * these tables.
 */
#include "tools/server/ServerFixture.h"

#include "serialization/XmlIstream.h"

VEXA_BEGIN_MEMBERS(CFixtureUser)
  VEXA_MEMBER(9, User)
  VEXA_MEMBER(10, Password)
  VEXA_MEMBER(11, Refusal)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFixtureJob)
  VEXA_MEMBER(9, Job)
  VEXA_MEMBER(10, Package)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CFixtureUpgrade)
  VEXA_MEMBER(9, Pack)
  VEXA_MEMBER(10, Package)
  VEXA_MEMBER(11, Offered)
VEXA_END_MEMBERS()

VEXA_BEGIN_MEMBERS(CServerFixture)
  VEXA_ARRAY_MEMBER(9, Users, "User")
  VEXA_MEMBER(10, GlobalOptions)
  VEXA_ARRAY_MEMBER(11, Terminals, "Terminal")
  VEXA_ARRAY_MEMBER(12, Prices, "Price")
  VEXA_ARRAY_MEMBER(13, Jobs, "Job")
  VEXA_ARRAY_MEMBER(14, Flows, "Flow")
  VEXA_ARRAY_MEMBER(15, Statistics, "Statis")
  VEXA_MEMBER(16, Upgrade)
VEXA_END_MEMBERS()

bool LoadFixture(const std::filesystem::path& path, CServerFixture& fixture) {
  CIstreamOnXml in;
  // Nothing is read unless the source opened. After false the fixture is not to be used.
  return in.Open(path, nullptr) && ReadMembers(fixture, in);
}

bool LoadFixtureText(std::string_view xml, CServerFixture& fixture) {
  CIstreamOnXml in;
  return in.OpenBytes(xml, nullptr) && ReadMembers(fixture, in);
}
