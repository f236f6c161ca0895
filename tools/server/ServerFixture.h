#pragma once
// The simulator's seed state, read from an XML fixture file with the
// project's XML record streams: users with every identity member, a
// password and an optional refusal code, the global options, print points
// with their MFP state and prices, jobs of every document type with their
// stored packages, flows, statistics and an offered upgrade package.
//
//   CServerFixture fixture;
//   if (!LoadFixture("fixture.xml", fixture)) ...
//
// Package paths are relative to the fixture file's folder unless absolute.
// Plain records; one thread at a time.
#include <filesystem>
#include <memory>
#include <vector>

#include "records/Globaloption.h"
#include "records/JobFlow.h"
#include "records/Jobinfo.h"
#include "records/JobsStatis.h"
#include "records/Price.h"
#include "records/Terminfo.h"
#include "records/UpgradePack.h"
#include "records/Userinfo.h"
#include "serialization/DataTable.h"
#include "serialization/Serializable.h"

class CFixtureUser : public Serializable<CFixtureUser> {
 public:
  CUserinfo User;
  CString Password;
  // 0, or the code every login of this user is refused with (1283-1286).
  int32_t Refusal = 0;
  VEXA_DECLARE_MEMBERS();
};

class CFixtureJob : public Serializable<CFixtureJob> {
 public:
  CJobinfo Job;
  CString Package;  // the stored file a download returns; may be empty
  VEXA_DECLARE_MEMBERS();
};

class CFixtureUpgrade : public Serializable<CFixtureUpgrade> {
 public:
  CUpgradePack Pack;
  CString Package;
  int32_t Offered = 0;
  VEXA_DECLARE_MEMBERS();
};

class CServerFixture : public Serializable<CServerFixture> {
 public:
  std::vector<CFixtureUser> Users;
  CGlobaloption GlobalOptions;
  CDataTable<CTerminfo> Terminals;
  CDataTable<CPrice> Prices;
  std::vector<CFixtureJob> Jobs;
  CDataTable<CJobFlow> Flows;
  CDataTable<CJobsStatis> Statistics;
  CFixtureUpgrade Upgrade;
  VEXA_DECLARE_MEMBERS();
};

bool LoadFixture(const std::filesystem::path& path, CServerFixture& fixture);
bool LoadFixtureText(std::string_view xml, CServerFixture& fixture);
