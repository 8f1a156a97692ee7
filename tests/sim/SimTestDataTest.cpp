// The data-file loaders on an API object of their own, each file written by the test.
#include "sim/SimTestData.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/refdata/ContractItem.h"
#include "core/session/ClassAPI.h"
#include "core/trading/Report.h"
#include "core/util/Exceptions.h"
#include "support/TempDir.h"

namespace vorn::sim {
namespace {

// Each test gets a new temporary folder and a new TClassAPI. Within one test, repeated loads add
// to the same api_.
class SimTestDataTest : public ::testing::Test {
 protected:
  // Loaders read the files by their fixed names from folder_.Path(), so writing a name again
  // replaces what the next load sees.
  void Write(const char* name, const std::string& text) { WriteFileText(folder_.File(name), text); }
  // Returns the loader's result directly, so a test can check either the bool or an exception
  // thrown by this same call.
  bool Commodities(const std::string& text) {
    Write(kCommodityFile, text);
    return LoadCommodities(*api_, folder_.Path());
  }
  std::shared_ptr<TExchange> Exchange(const char* name) {
    return api_->Exchanges.FindExchange(name);
  }

  TTempDir folder_;
  std::shared_ptr<TClassAPI> api_ = std::make_shared<TClassAPI>();
};

TEST_F(SimTestDataTest, CommodityLinesSetTheExchangeFlagsByName) {
  ASSERT_TRUE(
      Commodities("liffe,IDX,GBP,10,10,0.5,1.0,x\n"
                  "EUREX,BUND,EUR,1000,100,0.01,1.17,x\n"
                  "xCMEy,ES,USD,50,4,0.25,1.27,x\n"
                  "xcmey,NQ,USD,20,4,0.25,1.27,x\n"
                  "LEHMANFX,EURUSD,USD,1,10000,0.0001,1.27,x\n"));
  // One row per exchange. The liffe column drives four flags at once: AA, Basis, Block and Cross.
  struct TExpected {
    const char* name;
    bool query, liffe;
    char ticket;
    bool rfq;
  };
  // "xCMEy" gets ticket type 'E' while "xcmey" gets none, and "liffe" still counts as LIFFE. So
  // LIFFE is expected to match in any case, and CME only in upper case, even inside a longer name.
  for (const TExpected& e : std::vector<TExpected>{{"liffe", true, true, '\0', false},
                                                   {"EUREX", true, false, '\0', false},
                                                   {"xCMEy", false, false, 'E', false},
                                                   {"xcmey", false, false, '\0', false},
                                                   {"LEHMANFX", false, false, 'F', true}}) {
    SCOPED_TRACE(e.name);
    const auto exchange = Exchange(e.name);
    ASSERT_NE(exchange, nullptr);
    // Amend and the strategy creator are expected to be the same for every exchange, so they are
    // left out of the table.
    EXPECT_TRUE(exchange->AmendEnabled);
    EXPECT_EQ(exchange->QueryEnabled, e.query);
    EXPECT_EQ(exchange->EnableAA, e.liffe);
    EXPECT_EQ(exchange->EnableBasis, e.liffe);
    EXPECT_EQ(exchange->EnableBlock, e.liffe);
    EXPECT_EQ(exchange->EnableCross, e.liffe);
    EXPECT_EQ(exchange->StrategyCreator, scVORN);
    EXPECT_EQ(exchange->TicketType, e.ticket);
    EXPECT_EQ(exchange->RFQA, e.rfq);
    EXPECT_EQ(exchange->RFQT, e.rfq);
  }
}

TEST_F(SimTestDataTest, CommodityColumnsRatesAndRefusals) {
  // CRLF endings, a blank line, a short line repeating its last column, a second commodity in
  // a currency overwriting its rate, a tick size of 0 and a duplicate refused.
  ASSERT_TRUE(
      Commodities("LIFFE,ABCDEFGHIJKLM,GBP,10,10,0.5,1.0,long name\r\n"
                  "\r\n"
                  "LIFFE,SHORT,EUR,25,4\r\n"
                  "EUREX,BUND,EUR,1000,100,0.01,1.17,bond\r\n"
                  "EUREX,ZERO,EUR,1000,100,0,1.5,no tick\r\n"
                  "LIFFE,SHORT,GBP,1,1,1,2,again\r\n"));
  // The three are ABCDEFGHIJ, SHORT and BUND. ZERO is refused for its tick size of 0, and the
  // second SHORT line as a duplicate.
  EXPECT_EQ(api_->Commodities.Count(), 3);
  // The thirteen-letter name is found by its first ten letters only.
  const auto longName = api_->Commodities.FindCommodity("LIFFE", "ABCDEFGHIJ");
  ASSERT_NE(longName, nullptr);
  EXPECT_EQ(longName->Currency, "GBP");
  EXPECT_EQ(longName->OnePoint, 10);
  EXPECT_EQ(longName->TicksPerPoint, 10);
  EXPECT_EQ(longName->TickSize, 0.5);
  EXPECT_EQ(std::dynamic_pointer_cast<TDemoCommodity>(longName)->Description, "long name");
  const auto shortLine = api_->Commodities.FindCommodity("LIFFE", "SHORT");
  ASSERT_NE(shortLine, nullptr);
  // "LIFFE,SHORT,EUR,25,4" stops at ticks per point, so the tick size, the rate and the
  // description all repeat "4".
  EXPECT_EQ(shortLine->TicksPerPoint, 4);
  EXPECT_EQ(shortLine->TickSize, 4);
  EXPECT_EQ(std::dynamic_pointer_cast<TDemoCommodity>(shortLine)->Description, "4");
  EXPECT_EQ(api_->Commodities.FindCommodity("EUREX", "ZERO"), nullptr);
  // EUR is first set to 4 by the short line, then overwritten with 1.17 by BUND. The refused
  // lines, ZERO with 1.5 and the second SHORT with GBP 2, leave both rates unchanged.
  EXPECT_EQ(api_->ExchangeRates.GetRate("GBP"), 1.0);
  EXPECT_EQ(api_->ExchangeRates.GetRate("EUR"), 1.17);

  // A column that is not a number throws instead of returning false. An empty file and a missing
  // folder both return false.
  EXPECT_THROW(Commodities("LIFFE,X,GBP,10,ten,0.5,1,x\n"), EConvertError);
  EXPECT_FALSE(Commodities(""));
  EXPECT_FALSE(LoadCommodities(*api_, folder_.Path() + "missing/"));
}

TEST_F(SimTestDataTest, ContractsNeedAListedCommodityAndAKnownShape) {
  ASSERT_TRUE(Commodities("LIFFE,IDX100,GBP,10,10,0.5,1.0,x\n"));
  // The lines are, in order: an eight-digit expiry cut from eleven digits, a two-leg spread and an
  // option, then an unknown shape, an unknown commodity and a repeat of MAR27, which are refused.
  Write(kContractFile,
        "LIFFE,IDX100,MAR27,20270319123,20270318,8200,7600,40\r\n"
        "LIFFE,IDX100,MAR27JUN27,20270319,20270319,80,-20,20\n"
        "LIFFE,IDX100,MAR27 7900 C,20270319,20270319,400,0.5,25\n"
        "LIFFE,IDX100,NOT A SHAPE,20270319,20270319,400,0.5,25\n"
        "LIFFE,NOSUCH,MAR27,20270319,20270319,400,0.5,25\n"
        "LIFFE,IDX100,MAR27,20270319,20270319,1,0,1\n");
  // Filled in file order with each accepted contract and its price and lot limits.
  std::vector<TLoadedContract> added;
  ASSERT_TRUE(LoadContracts(*api_, folder_.Path(), added));
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(api_->Contracts.Count(), 3);
  const auto& outright = *added[0].Contract;
  // Only the first eight characters of "20270319123" are kept.
  EXPECT_EQ(outright.GetExpiryDate(), "20270319");
  EXPECT_EQ(outright.GetLastTradeDate(), "20270318");
  EXPECT_EQ(outright.State, TUUIDStreamable::usActive);
  EXPECT_EQ(outright.GetLegs(), 1);
  EXPECT_EQ(outright.GetLegField(1, 1), "F");
  EXPECT_EQ(added[0].UpperLimit, 8200);
  EXPECT_EQ(added[0].LowerLimit, 7600);
  EXPECT_EQ(added[0].LotLimit, 40);
  EXPECT_EQ(added[1].Contract->GetLegs(), 2);
  EXPECT_EQ(added[1].Contract->GetLegField(1, 1), "EF");
  // Leg 2, field 5 of the spread is expected to read "1 2".
  EXPECT_EQ(added[1].Contract->GetLegField(2, 5), "1 2");
  EXPECT_TRUE(added[2].Contract->IsOption());

  // added is reused from the load above; only the exception is checked here.
  Write(kContractFile, "LIFFE,IDX100,MAR27,20270319,20270319,8200,7600,forty\n");
  EXPECT_THROW(LoadContracts(*api_, folder_.Path(), added), EConvertError);
}

TEST_F(SimTestDataTest, ContractNamesAreKeptAsWrittenAndFoundTrimmed) {
  ASSERT_TRUE(Commodities("LIFFE,IDX100,GBP,10,10,0.5,1.0,x\n"));
  // The exchange and commodity columns carry a leading and a trailing blank.
  Write(kContractFile, " LIFFE,IDX100 ,MAR27,20270319,20270319,8200,7600,40\n");
  std::vector<TLoadedContract> added;
  ASSERT_TRUE(LoadContracts(*api_, folder_.Path(), added));
  ASSERT_EQ(added.size(), 1u);
  const TContractItem& contract = *added[0].Contract;
  EXPECT_EQ(contract.ExchangeStr(), " LIFFE");
  EXPECT_EQ(contract.CommodityStr(), "IDX100 ");
  // A lookup by trimmed names returns the same shared pointer the loader reported.
  EXPECT_EQ(api_->Contracts.FindByName("LIFFE", "IDX100", "MAR27"), added[0].Contract);
}

TEST_F(SimTestDataTest, TradersReportTypesReportsAndOrderTypes) {
  ASSERT_TRUE(Commodities("LIFFE,IDX100,GBP,10,10,0.5,1.0,x\n"));
  Write(kTraderFile, "TRADER1,BO-1,Y\r\nVIEW,BO-2,N,none\r\nSHORT\r\n");
  ASSERT_TRUE(LoadTraders(*api_, folder_.Path()));
  // "SHORT" has only a name and is still accepted, giving three accounts.
  ASSERT_EQ(api_->Accounts.Count(), 3);
  const auto trader = api_->Accounts.FindAccount("TRADER1");
  ASSERT_NE(trader, nullptr);
  EXPECT_TRUE(trader->Tradable);
  EXPECT_EQ(trader->GetBackOfficeID(), "BO-1");
  EXPECT_EQ(trader->LossLimit, 0);  // the short line repeats "Y"
  // "N" leaves VIEW not tradable, and the loss limit "none" reads as 0.
  EXPECT_FALSE(api_->Accounts.FindAccount("VIEW")->Tradable);
  EXPECT_EQ(api_->Accounts.FindAccount("VIEW")->LossLimit, 0);

  Write(kReportTypeFile, "  Daily Trades \r\nOpen Positions\n\n");
  // Names are trimmed and the blank line is skipped, leaving two report types.
  ASSERT_TRUE(LoadReportTypes(*api_, folder_.Path()));
  EXPECT_EQ(api_->ReportTypes.Count(), 2);

  // N = 0 reads the next line as a head line; body lines keep blanks and CR LF is added.
  Write(kReportFile, "Empty,1,0\r\nDaily,2,2\r\nfirst\r\n\r\n\nOther,3,1\nonly\n");
  // The blank line after Daily's two body lines is skipped as a head line, so Other is still read,
  // giving three reports.
  ASSERT_TRUE(LoadReports(*api_, folder_.Path()));
  EXPECT_EQ(api_->Reports.Count(), 3);
  ASSERT_NE(api_->Reports.FindReport("Empty", 1), nullptr);
  EXPECT_EQ(api_->Reports.FindReport("Empty", 1)->Text, "");
  EXPECT_EQ(api_->Reports.FindReport("Daily", 2)->Text, "first\r\n\r\n");
  EXPECT_EQ(api_->Reports.FindReport("Other", 3)->Text, "only\r\n");
  // A report id that is not a number throws.
  Write(kReportFile, "Daily,two,1\nx\n");
  EXPECT_THROW(LoadReports(*api_, folder_.Path()), EConvertError);

  // Ghost is refused for its unknown exchange. In GTD the non-numeric "x" reads as no prices, and
  // the last column, 1, sets DatesRequired.
  Write(kOrderTypeFile, "Limit,LIFFE,1,2,0\r\nGhost,NOWHERE,1,131,0\r\nGTD,LIFFE,x,54,1\r\n");
  ASSERT_TRUE(LoadOrderTypes(*api_, folder_.Path()));
  ASSERT_EQ(api_->OrderTypes.Count(), 2);
  const auto limit = api_->OrderTypes.FindOrderType("LIFFE", "Limit");
  ASSERT_NE(limit, nullptr);
  EXPECT_EQ(limit->OrderTypeID, 2);
  EXPECT_EQ(limit->PricesRequired, 1);
  EXPECT_EQ(limit->VolumesRequired, 1);
  const auto gtd = api_->OrderTypes.FindOrderType("LIFFE", "GTD");
  EXPECT_EQ(gtd->PricesRequired, 0);
  EXPECT_EQ(gtd->DatesRequired, 1);
  // An empty order type file returns false, while a non-numeric id throws.
  Write(kOrderTypeFile, "");
  EXPECT_FALSE(LoadOrderTypes(*api_, folder_.Path()));
  Write(kOrderTypeFile, "Limit,LIFFE,1,two,0\n");
  EXPECT_THROW(LoadOrderTypes(*api_, folder_.Path()), EConvertError);
}

}  // namespace
}  // namespace vorn::sim
