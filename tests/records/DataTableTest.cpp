/*
 * Exercises CDataTable as a list of shared rows with optional named indexes. Rows enter through
 * Add or by decoding a body, are found by position or through Select, and are changed through a
 * row reference with Edit followed by Commit, which brings the index up to date. The cases follow
 * that path through removal, destruction of the table, swapping and serialisation, checking rows
 * and index together. The last one runs assignment, selection, encoding and row changes on one
 * table from three threads.
 */
#include <gtest/gtest.h>

#include <thread>

#include "records/Jobinfo.h"
#include "records/Price.h"
#include "records/ResString.h"
#include "records/Terminfo.h"
#include "serialization/DataTable.h"
#include "tests/serialization/PacketTestUtil.h"

namespace {

// PaperSize is the indexed key and ID tells rows with equal keys apart; the other members keep
// their defaults.
CPrice PriceOf(int id, int paperSize) {
  CPrice p;
  p.ID = id;
  p.PaperSize = paperSize;
  return p;
}

std::vector<int> Ids(const CDataTable<CPrice>& table) {
  std::vector<int> ids;
  for (size_t i = 0; i < table.GetCount(); ++i) ids.push_back(table.GetAt(i)->ID);
  return ids;
}

TEST(DataTable, SelectFindsEveryRowOfAKeyInInsertionOrder) {
  CDataTable<CPrice> prices;
  prices.Add(PriceOf(1, 9));
  prices.Add(PriceOf(2, 8));
  prices.Add(PriceOf(3, 9));
  CDataTable<CPrice> a4;
  EXPECT_EQ(prices.Select("PaperSize", 9, a4), 2u);
  EXPECT_EQ(Ids(a4), (std::vector<int>{1, 3}));
  // Rows are shared, not copied.
  EXPECT_EQ(a4.GetAt(0).Get(), prices.GetAt(0).Get());
  // A second select replaces the result.
  EXPECT_EQ(prices.Select("PaperSize", 8, a4), 1u);
  EXPECT_EQ(Ids(a4), (std::vector<int>{2}));
  EXPECT_EQ(prices.Select("NoSuchIndex", 9, a4), 0u);
  // A key of the wrong type finds nothing rather than being converted: the text "9" does not match
  // the number 9.
  EXPECT_EQ(prices.Select("PaperSize", CString(u"9"), a4), 0u);  // wrong key type
  // Selecting into the table being searched is refused with 0, since replacing the result would
  // destroy the source rows.
  EXPECT_EQ(prices.Select("PaperSize", 9, prices), 0u);
  EXPECT_EQ(prices.GetCount(), 3u);
}

TEST(DataTable, TheDefinedIndexesFindTheirRows) {
  CDataTable<CResString> texts;
  CResString a;
  a.Name = u"Title";
  a.LangID = 0x409;
  CResString b = a;
  b.LangID = 0x804;
  texts.Add(a);
  texts.Add(b);
  CDataTable<CResString> found;
  EXPECT_EQ(texts.Select("Name", u"Title", found), 2u);
  EXPECT_EQ(found.GetAt(1)->LangID, 0x804);

  CDataTable<CTerminfo> terms;
  CTerminfo t;
  t.TermID = 17;
  terms.Add(t);
  CDataTable<CTerminfo> one;
  EXPECT_EQ(terms.Select("TermID", 17, one), 1u);

  // This record type defines no index, so even a plausible name gives 0 instead of a search
  // through the rows.
  CDataTable<CJobinfo> jobs;  // no index
  CDataTable<CJobinfo> none;
  EXPECT_EQ(jobs.Select("JobID", 1, none), 0u);
}

TEST(DataTable, EditAndCommitMoveTheRowToItsNewKey) {
  CDataTable<CPrice> prices;
  prices.Add(PriceOf(1, 9));
  prices.Add(PriceOf(2, 9));
  CDataRowRef<CPrice> row = prices.GetAt(0);
  // Edit changes the row itself, while the index follows at Commit. Every key change therefore
  // needs both calls before Select is relied on.
  row.Edit().PaperSize = 8;
  CDataTable<CPrice> result;
  row.Commit();
  EXPECT_EQ(prices.Select("PaperSize", 8, result), 1u);
  EXPECT_EQ(result.GetAt(0)->ID, 1);
  EXPECT_EQ(prices.Select("PaperSize", 9, result), 1u);
  EXPECT_EQ(result.GetAt(0)->ID, 2);
  // A second edit through the same reference re-keys again.
  row.Edit().PaperSize = 5;
  row.Commit();
  EXPECT_EQ(prices.Select("PaperSize", 8, result), 0u);
  EXPECT_EQ(prices.Select("PaperSize", 5, result), 1u);
}

TEST(DataTable, RowsOutliveTheirRemovalWhileReferenced) {
  CDataTable<CPrice> prices;
  prices.Add(PriceOf(1, 9));
  prices.Add(PriceOf(2, 9));
  // With two rows, position 2 is one past the end and gives an empty reference, not a failure.
  EXPECT_TRUE(prices.GetAt(2).IsEmpty());
  CDataRowRef<CPrice> held = prices.GetAt(0);
  prices.RemoveAt(0);
  prices.RemoveAt(5);  // out of range: nothing
  EXPECT_EQ(prices.GetCount(), 1u);
  EXPECT_EQ(held->ID, 1);
  // Editing a removed row and committing leaves the index alone.
  held.Edit().PaperSize = 3;
  held.Commit();
  CDataTable<CPrice> result;
  EXPECT_EQ(prices.Select("PaperSize", 3, result), 0u);
  EXPECT_EQ(prices.Select("PaperSize", 9, result), 1u);
  prices.Clear();
  EXPECT_EQ(held->ID, 1);
}

TEST(DataTable, AReferenceOutlivesItsTable) {
  CDataRowRef<CPrice> held;
  {
    CDataTable<CPrice> prices;
    prices.Add(PriceOf(1, 9));
    held = prices.GetAt(0);
    EXPECT_EQ(held.GetTable(), &prices);
  }
  // The reference notices that its table is gone and reports null, so the Commit below has no
  // index to update and the row keeps its value.
  EXPECT_EQ(held.GetTable(), nullptr);
  held.Edit().PaperSize = 4;  // the row is still there, the index is not
  held.Commit();
  EXPECT_EQ(held->PaperSize, 4);
}

TEST(DataTable, AddingAReferenceRecordsTheTable) {
  CDataTable<CPrice> prices;
  CDataRowRef<CPrice> fresh;
  // Edit on an empty reference creates the row. It belongs to no table until Add, which is also
  // what makes the later Commit reach an index.
  fresh.Edit().PaperSize = 11;  // a new default row
  EXPECT_EQ(fresh.GetTable(), nullptr);
  prices.Add(fresh);
  EXPECT_EQ(fresh.GetTable(), &prices);
  fresh.Edit().PaperSize = 12;
  fresh.Commit();
  CDataTable<CPrice> result;
  EXPECT_EQ(prices.Select("PaperSize", 12, result), 1u);
}

// A list filled on another thread is taken over whole: rows and index.
TEST(DataTable, SwapExchangesTheRowsWithTheirIndexes) {
  CDataTable<CPrice> shown;
  shown.Add(PriceOf(1, 9));
  CDataTable<CPrice> loaded;
  loaded.Add(PriceOf(2, 8));
  loaded.Add(PriceOf(3, 8));
  shown.Swap(loaded);
  EXPECT_EQ(Ids(shown), (std::vector<int>{2, 3}));
  EXPECT_EQ(Ids(loaded), (std::vector<int>{1}));
  CDataTable<CPrice> result;
  EXPECT_EQ(shown.Select("PaperSize", 8, result), 2u);
  EXPECT_EQ(shown.Select("PaperSize", 9, result), 0u);
  EXPECT_EQ(loaded.Select("PaperSize", 9, result), 1u);
  // Swapping a table with itself must neither lose the rows nor block on its own lock.
  shown.Swap(shown);
  EXPECT_EQ(shown.GetCount(), 2u);
}

TEST(DataTable, SerialisesAsAOneMemberRecordAndReadingReplacesTheRows) {
  CDataTable<CPrice> prices;
  prices.Add(PriceOf(1, 9));
  prices.Add(PriceOf(2, 8));
  const Bytes body = Encode(prices);
  ASSERT_GE(body.size(), 7u);
  // Tag 9 and the five marker bytes open the list of rows, and the 0 is the element tag of the
  // first row.
  EXPECT_EQ(Bytes(body.begin(), body.begin() + 7), (Bytes{9, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0}));
  EXPECT_EQ(Bytes(body.end() - 2, body.end()), (Bytes{1, 1}));

  CDataTable<CPrice> back;
  back.Add(PriceOf(99, 9));
  ASSERT_TRUE(Decode(body, back));
  EXPECT_EQ(Ids(back), (std::vector<int>{1, 2}));
  CDataTable<CPrice> result;
  EXPECT_EQ(back.Select("PaperSize", 8, result), 1u);  // read rows are indexed
  EXPECT_EQ(back.Select("PaperSize", 9, result), 1u);  // the old row is gone from the index

  // A body cut inside the second row keeps the first one only.
  CDataTable<CPrice> partial;
  // The four bytes removed are the end marks of the row, the list and the table, plus one byte of
  // the second row's last member. That row is incomplete and dropped, and Decode reports failure.
  EXPECT_FALSE(Decode(Bytes(body.begin(), body.end() - 4), partial));
  EXPECT_EQ(Ids(partial), (std::vector<int>{1}));
  // An element that is not a record fails.
  EXPECT_FALSE(Decode({9, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0, 2, 1, 1}, partial));
  // An empty marker keeps the rows.
  ASSERT_TRUE(Decode({9, 0, 1}, back));
  EXPECT_EQ(back.GetCount(), 2u);
}

TEST(DataTable, ALongTableIsTheSequenceOfItsRows) {
  // Past the sample of rows the writer makes room ahead; the bytes stay.
  CDataTable<CPrice> prices;
  Bytes expected = {9, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  for (int i = 0; i < 40; ++i) {
    CPrice p = PriceOf(i, i % 3);
    p.Formname = u"Form " + Utf8ToUtf16(std::to_string(i));
    prices.Add(p);
    // Each row is written as tag 0, the record marker and then exactly what Encode gives for the
    // row alone, including its own end mark.
    expected.insert(expected.end(), {0, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F});
    const Bytes row = Encode(p);
    expected.insert(expected.end(), row.begin(), row.end());
  }
  expected.insert(expected.end(), {1, 1});
  EXPECT_EQ(Encode(prices), expected);
}

TEST(DataTable, ConcurrentReadersWritersAndSerialisationExcludeEachOther) {
  CDataTable<CPrice> prices;
  for (int i = 0; i < 50; ++i) prices.Add(PriceOf(i, i % 5));
  const Bytes body = Encode(prices);
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      CDataTable<CPrice> incoming;
      EXPECT_TRUE(Decode(body, incoming));
      prices = incoming;
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      CDataTable<CPrice> result;
      prices.Select("PaperSize", i % 5, result);
      // No thread edits a row in place, so a selected row keeps its key even after it has been
      // removed from the table.
      for (size_t k = 0; k < result.GetCount(); ++k) EXPECT_EQ(result.GetAt(k)->PaperSize, i % 5);
    }
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // Every body written while the others change the table is whole.
      CDataTable<CPrice> copy;
      EXPECT_TRUE(Decode(Encode(prices), copy));
      prices.Add(PriceOf(1000 + i, 1));
      // Adding one row and removing the first keeps the table near 50 rows, while both ends of the
      // list and the index keep changing.
      prices.RemoveAt(0);
    }
  });
  for (auto& t : threads) t.join();
  CDataTable<CPrice> result;
  // How many rows have key 1 depends on how the threads interleaved, so the index is compared with
  // a direct count over the rows instead of a fixed number.
  EXPECT_EQ(prices.Select("PaperSize", 1, result), [&] {
    size_t n = 0;
    for (size_t i = 0; i < prices.GetCount(); ++i) n += prices.GetAt(i)->PaperSize == 1;
    return n;
  }());
}

}  // namespace
