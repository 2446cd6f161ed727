// The ledger's operations in process, each case run against both backends:
// an SQLite file and a database on the test server.
#include "open_ledger.h"
#include "ledgers.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>
#include <tuple>

namespace {

using std::chrono::steady_clock;

Mac_address Mac(std::uint64_t low)
{
    return {0x0050c2000000ULL + low};
}

Digest Digest_of(std::uint8_t byte)
{
    Digest digest{};
    digest.fill(byte);
    return digest;
}

Ledger_batch Batch(std::size_t units)
{
    return {"2026-01-01T00:00:00Z", std::string(64, 'e'), "/factory/out", units, "2.8", true, "", 0, false, {}, "", ""};
}

// Issues addresses as one batch; its number, or 0.
long long Issue(Ledger *ledger, const std::vector<Ledger_address> &addresses)
{
    long long id = 0;
    Fault fault{};
    bool ok = Ledger_begin(ledger, fault) && Ledger_issue(ledger, Batch(addresses.size()), addresses, &id, fault) &&
              Ledger_end(ledger, true, fault);
    EXPECT_TRUE(ok) << fault.why;
    return ok ? id : 0;
}

std::string Hex_of(const std::vector<Mac_address> &macs)
{
    std::string text;
    for (Mac_address mac : macs)
        text += std::string(Mac_hex(mac).data()) + " ";
    return text;
}

class LedgerTest : public testing::TestWithParam<Backend> {
protected:
    void SetUp() override
    {
        dir = Scratch_dir();
        test = New_ledger(GetParam(), dir);
        ASSERT_FALSE(test.where.empty());
        ASSERT_TRUE(Open_ledger(test.where.c_str(), &ledger, fault)) << fault.why;
    }
    void TearDown() override { Ledger_close(ledger); }
    std::string dir;
    Test_ledger test;
    Ledger *ledger = nullptr;
    Fault fault{};
};

// Serials with the bytes that a COPY row or an array literal must escape.
TEST_P(LedgerTest, IssuesChecksAndReadsBack)
{
    const std::string odd = "a\"b\\c\td\ne,{f}";
    ASSERT_EQ(Issue(ledger, {{Mac(1), 1, "SN-1", Digest_of(1)}, {Mac(3), 2, odd, Digest_of(2)},
                             {Mac(5), 3, "", Digest_of(3)}, {Mac(4), 4, "SN-4", Digest_of(4)}}),
              1);
    ASSERT_EQ(Issue(ledger, {{Mac(2), 1, "SN-1", Digest_of(5)}}), 2);

    std::vector<long long> batches;
    ASSERT_TRUE(Ledger_issuers(ledger, {Mac(3), Mac(9), Mac(2)}, batches, fault));
    EXPECT_EQ(batches, (std::vector<long long>{1, 0, 2}));
    // The free addresses, lowest first, fewer than asked for when the range
    // ends; with runs of several, the first of each aligned run whose every
    // address is free (1 to 5 are issued).
    const struct {
        Mac_range range;
        std::size_t need;
        std::size_t run;
        std::unordered_set<std::uint64_t> taken;
        std::string free;
    } frees[] = {
        {{Mac(0), Mac(8)}, 3, 1, {Mac(6).bits}, "0050c2000000 0050c2000007 0050c2000008 "},
        {{Mac(0), Mac(8)}, 5, 1, {Mac(6).bits}, "0050c2000000 0050c2000007 0050c2000008 "},
        {{Mac(5), Mac(6)}, 2, 1, {}, "0050c2000006 "}, // the last, once the one below it is issued
        {{Mac(6), Mac(6)}, 1, 1, {}, "0050c2000006 "}, // a range of one
        {{Mac(5), Mac(5)}, 1, 1, {}, ""},
        {{Mac(0), Mac(15)}, 3, 4, {}, "0050c2000008 0050c200000c "},
        {{Mac(0), Mac(15)}, 2, 4, {Mac(11).bits}, "0050c200000c "}, // a taken address spoils its run
        {{Mac(0), Mac(9)}, 5, 2, {}, "0050c2000006 0050c2000008 "},  // 0-1 and 4-5 hold an issued one
        {{Mac(8), Mac(14)}, 2, 4, {}, "0050c2000008 "},              // the range ends inside 12-15
        {{Mac(0), Mac(63)}, 1, 64, {}, ""},
        {{Mac(64), Mac(127)}, 1, 64, {}, "0050c2000040 "},
    };
    for (const auto &row : frees) {
        std::vector<Mac_address> free;
        ASSERT_TRUE(Ledger_free(ledger, row.range, row.need, row.run, row.taken, free, fault)) << fault.why;
        EXPECT_EQ(Hex_of(free), row.free) << Hex_of({row.range.first, row.range.last});
    }
    std::vector<Ledger_holder> holders;
    ASSERT_TRUE(Ledger_serials(ledger, {odd, "SN-1", "SN-9", "SN-4"}, holders, 0, fault)) << fault.why;
    ASSERT_EQ(holders.size(), 4u);
    EXPECT_EQ(holders[0].batch, 1);
    EXPECT_EQ(holders[0].mac, Mac(3));
    EXPECT_EQ(holders[1].batch, 1) << "the earliest batch";
    EXPECT_EQ(holders[1].mac, Mac(1));
    EXPECT_EQ(holders[2].batch, 0);
    EXPECT_EQ(holders[3].mac, Mac(4));
    // A unit of several addresses is named by its base, whatever their order.
    ASSERT_EQ(Issue(ledger, {{Mac(0x43), 1, "SN-U", Digest_of(6)}, {Mac(0x41), 1, "SN-U", Digest_of(6)},
                             {Mac(0x40), 1, "SN-U", Digest_of(6)}, {Mac(0x42), 1, "SN-U", Digest_of(6)}}),
              3);
    ASSERT_TRUE(Ledger_serials(ledger, {"SN-U"}, holders, 0, fault)) << fault.why;
    EXPECT_EQ(Hex_of({holders[0].mac}), "0050c2000040 ");

    ASSERT_TRUE(Ledger_finish(ledger, 1, "2026-01-01T00:01:00Z", fault));
    Ledger_batch batch{};
    std::vector<Ledger_issued> issued;
    ASSERT_TRUE(Ledger_read(ledger, 1, batch, issued, fault)) << fault.why;
    EXPECT_EQ(batch.id, 1);
    EXPECT_EQ(batch.started + batch.templateSha256 + batch.outdir + batch.version + batch.finished,
              "2026-01-01T00:00:00Z" + std::string(64, 'e') + "/factory/out2.82026-01-01T00:01:00Z");
    EXPECT_EQ(batch.units, 4u);
    EXPECT_TRUE(batch.reissue);
    ASSERT_EQ(issued.size(), 4u);
    EXPECT_EQ(Hex_of({issued[0].mac, issued[1].mac, issued[2].mac, issued[3].mac}),
              "0050c2000001 0050c2000003 0050c2000005 0050c2000004 ");
    EXPECT_EQ(issued[1].unit, 2u);
    EXPECT_EQ(issued[1].serial, odd);
    EXPECT_EQ(issued[2].serial, "");
    EXPECT_EQ(issued[3].sha256, Digest_hex(Digest_of(4)));
    EXPECT_FALSE(Ledger_read(ledger, 4, batch, issued, fault));
    EXPECT_STREQ(fault.why, "no batch 4");
}

// Rolled back, or closed with the transaction open: nothing is recorded.
TEST_P(LedgerTest, AnUnendedIssueLeavesNothing)
{
    long long id = 0;
    ASSERT_TRUE(Ledger_begin(ledger, fault) && Ledger_issue(ledger, Batch(1), {{Mac(1), 1, "", Digest_of(1)}}, &id, fault) &&
                Ledger_end(ledger, false, fault));
    ASSERT_TRUE(Ledger_begin(ledger, fault) && Ledger_issue(ledger, Batch(1), {{Mac(2), 1, "", Digest_of(1)}}, &id, fault));
    Ledger_close(ledger);
    ASSERT_TRUE(Open_ledger(test.where.c_str(), &ledger, fault)) << fault.why;
    EXPECT_EQ(Ledger_rows(test, "SELECT count(*) FROM batch; SELECT count(*) FROM address"), "0\n0\n");
}

// A transaction started without the issuing lock, as a server's is: an
// address that another run issued meanwhile is refused as taken, and once
// held, the serials of other batches than its own are found. A file's
// transaction holds the lock from its start.
TEST_P(LedgerTest, AnAddressIssuedMeanwhile)
{
    bool held = false;
    long long id = 0;
    ASSERT_TRUE(Ledger_start(ledger, &held, fault)) << fault.why;
    EXPECT_EQ(held, GetParam() == BACKEND_SQLITE);
    if (!held) {
        Ledger *other = nullptr;
        ASSERT_TRUE(Open_ledger(test.where.c_str(), &other, fault)) << fault.why;
        EXPECT_EQ(Issue(other, {{Mac(1), 1, "SN-1", Digest_of(1)}}), 1);
        Ledger_close(other);
        EXPECT_FALSE(Ledger_issue(ledger, Batch(1), {{Mac(1), 1, "", Digest_of(2)}}, &id, fault));
        EXPECT_TRUE(Ledger_taken(ledger));
        ASSERT_TRUE(Ledger_end(ledger, false, fault) && Ledger_start(ledger, &held, fault)) << fault.why;
    } else {
        ASSERT_TRUE(Ledger_issue(ledger, Batch(1), {{Mac(1), 1, "SN-1", Digest_of(1)}}, &id, fault) &&
                    Ledger_end(ledger, true, fault) && Ledger_start(ledger, &held, fault));
    }
    ASSERT_TRUE(Ledger_issue(ledger, Batch(2), {{Mac(2), 1, "SN-1", Digest_of(3)}, {Mac(3), 2, "SN-2", Digest_of(4)}},
                             &id, fault))
        << fault.why;
    // Another run, holding the lock, records SN-2 meanwhile: the hold waits
    // for its commit, and the serial is then found.
    Ledger *other = nullptr;
    long long meanwhile = 0;
    if (!held) {
        ASSERT_TRUE(Open_ledger(test.where.c_str(), &other, fault) && Ledger_begin(other, fault) &&
                    Ledger_issue(other, Batch(1), {{Mac(7), 1, "SN-2", Digest_of(5)}}, &meanwhile, fault))
            << fault.why;
    }
    std::vector<Ledger_holder> holders;
    Fault holding{};
    std::thread hold([&] {
        EXPECT_TRUE(Ledger_hold(ledger, holding) && Ledger_serials(ledger, {"SN-1", "SN-2"}, holders, id, holding))
            << holding.why;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(other == nullptr || Ledger_end(other, true, fault)) << fault.why;
    Ledger_close(other);
    hold.join();
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].batch, 1);
    EXPECT_EQ(holders[0].mac, Mac(1));
    EXPECT_EQ(holders[1].batch, meanwhile);
    EXPECT_EQ(holders[1].mac, held ? Mac_address{0} : Mac(7));
    EXPECT_TRUE(Ledger_end(ledger, true, fault));
}

// A second run, or a second station on one address, waits for the first
// to end rather than failing, then sees what it recorded.
TEST_P(LedgerTest, ASecondHolderWaitsForTheFirst)
{
    ASSERT_EQ(Issue(ledger, {{Mac(1), 1, "", Digest_of(1)}}), 1);
    for (bool claiming : {false, true}) {
        ASSERT_TRUE(claiming ? Ledger_beginClaim(ledger, Mac(1), fault) : Ledger_begin(ledger, fault)) << fault.why;
        std::string seen;
        steady_clock::duration waited{};
        std::thread second([&] {
            Ledger *other = nullptr;
            auto start = steady_clock::now();
            Ledger_record record{};
            std::vector<Mac_address> free;
            bool ok = Open_ledger(test.where.c_str(), &other, fault) &&
                      (claiming ? Ledger_beginClaim(other, Mac(1), fault) && Ledger_lookup(other, Mac(1), record, fault)
                                : Ledger_begin(other, fault) && Ledger_free(other, {Mac(0), Mac(9)}, 2, 1, {}, free, fault));
            waited = steady_clock::now() - start;
            seen = !ok ? fault.why : claiming ? std::to_string(record.claims.size()) : Hex_of(free);
            Ledger_close(other);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        long long id = 0;
        ASSERT_TRUE(claiming ? Ledger_addClaim(ledger, Mac(1), {0, "st", "2026-01-01T00:00:00Z", "2.8", "", "", -1, "", ""}, &id, fault)
                             : Ledger_issue(ledger, Batch(1), {{Mac(0), 1, "", Digest_of(2)}}, &id, fault));
        ASSERT_TRUE(Ledger_end(ledger, true, fault));
        second.join();
        EXPECT_EQ(seen, claiming ? "1" : "0050c2000002 0050c2000003 ");
        EXPECT_GE(waited, std::chrono::milliseconds(250));
    }
}

// A ledger with a row of every chained table: batch 1, its addresses and
// finish, a claim, its failed read-back, its release, and a void.
void Every_kind_of_row(Ledger *ledger)
{
    Fault fault{};
    long long id = 0;
    ASSERT_EQ(Issue(ledger, {{Mac(1), 1, "SN-1", Digest_of(1)}, {Mac(2), 2, "", Digest_of(2)}}), 1);
    Ledger_claim claim{0, "st1", "2026-01-02T00:00:00Z", "2.8", "failed", "2026-01-02T00:01:00Z", 7, "", ""};
    ASSERT_TRUE(Ledger_finish(ledger, 1, "2026-01-01T00:01:00Z", fault) && Ledger_beginClaim(ledger, Mac(1), fault) &&
                Ledger_addClaim(ledger, Mac(1), claim, &id, fault) && Ledger_checkClaim(ledger, id, claim, fault) &&
                Ledger_end(ledger, true, fault) && Ledger_release(ledger, Mac(1), "station died", fault) &&
                Ledger_void(ledger, {Mac(2)}, "scrapped", fault))
        << fault.why;
}

// The chain holds on an untouched ledger, and names the first row that an
// edit of any table's fields, a row deleted, inserted or moved breaks.
TEST_P(LedgerTest, TheChainNamesTheFirstRowTamperedWith)
{
    const std::string hash = "its hash is not its fields'";
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"UPDATE batch SET outdir = '/elsewhere'", "row 1 (batch 1): " + hash},
        {"UPDATE batch SET runner = 'someone'", "row 1 (batch 1): " + hash},
        {"UPDATE address SET serial = 'SN-9' WHERE mac = '0050c2000002'", "row 3 (address 0050c2000002): " + hash},
        {"UPDATE address SET sha256 = 'ab' WHERE mac = '0050c2000001'", "row 2 (address 0050c2000001): " + hash},
        {"UPDATE batch SET finished = '2026-01-01T00:09:00Z'", "row 4 (finish 1): batch 1's finished is not this row's"},
        {"UPDATE finish SET at = '2026-01-01T00:09:00Z'", "row 4 (finish 1): " + hash},
        {"UPDATE claim SET station = 'st2'", "row 5 (claim 1): " + hash},
        {"UPDATE readback SET differs_at = 8", "row 6 (readback 1): " + hash},
        {"UPDATE release SET reason = 'none'", "row 7 (release 1): " + hash},
        {"UPDATE void SET who = 'nobody'", "row 8 (void 1): " + hash},
        {"DELETE FROM readback", "row 7 (release 1): a row is missing before it"},
        {"DELETE FROM chain WHERE seq = 5", "row 5 (claim 1): its place is missing from the chain's table"},
        {"UPDATE chain SET tbl = 'readback' WHERE seq = 5", "row 5 (claim 1): the chain's table names it a row of readback"},
        {"UPDATE chain SET tbl = 'batch' WHERE seq = 8", "row 8 (void 1): the chain's table names it a row of batch"},
        {"UPDATE address SET seq = -seq; UPDATE address SET seq = 5 + seq", "row 2 (address 0050c2000002): " + hash},
        {"INSERT INTO address (mac, batch, unit) VALUES ('0050c2000009', 1, 3)",
         "address 0050c2000009: it has no place in the chain"},
        {"INSERT INTO address (mac, batch, unit, seq, hash) VALUES ('0050c2000009', 1, 3, 9, '" + std::string(64, '0') + "')",
         "row 9 (address 0050c2000009): " + hash},
    };
    for (const auto &[tamper, broken] : cases) {
        Test_ledger each = New_ledger(GetParam(), Scratch_dir());
        Ledger *fresh = nullptr;
        ASSERT_TRUE(Open_ledger(each.where.c_str(), &fresh, fault)) << fault.why;
        Ledger_ptr owner{fresh, Ledger_close};
        Every_kind_of_row(fresh);
        Ledger_rows(each, tamper);
        long long rows = 0;
        std::string head;
        bool holds = Ledger_verify(fresh, rows, head, fault);
        EXPECT_EQ(holds ? "" : std::string(fault.why), broken.empty() ? "" : "the chain breaks at " + broken) << tamper;
        EXPECT_EQ(holds ? 0 : fault.status, holds ? 0 : 1);
        EXPECT_EQ(holds ? rows : 8, 8) << tamper;
    }
}

// A ledger that the program of layout 5 made, chained and with a finished
// batch, is brought to this layout as it is: not chained again, and its
// batches' runs of addresses found.
TEST_P(LedgerTest, TheLastLayoutIsBroughtToThisOne)
{
    Every_kind_of_row(ledger);
    ASSERT_EQ(Issue(ledger, {{Mac(4), 1, "", Digest_of(4)}, {Mac(6), 2, "", Digest_of(6)}, {Mac(5), 3, "", Digest_of(5)}}), 2);
    const std::string runs = "SELECT first, last, batch FROM address_run WHERE batch < 3 ORDER BY first";
    EXPECT_EQ(Ledger_rows(test, runs), "0050c2000001|0050c2000002|1\n0050c2000004|0050c2000006|2\n");
    // A batch of more runs than one statement records.
    std::vector<Ledger_address> apart;
    for (std::uint64_t unit = 1; unit <= 1001; ++unit)
        apart.push_back({Mac(0x10000 - 2 * unit), unit, "", Digest_of(1)});
    ASSERT_EQ(Issue(ledger, apart), 3);
    const std::string third = "SELECT count(*), min(first), max(last), count(*) FILTER (WHERE first <> last) FROM address_run"
                              " WHERE batch = 3";
    EXPECT_EQ(Ledger_rows(test, third), "1001|0050c200f82e|0050c200fffe|0\n");
    Ledger_close(ledger);
    ledger = nullptr;
    Ledger_rows(test, "DROP TABLE address_run; UPDATE ledger_schema SET version = 5");
    ASSERT_TRUE(Open_ledger(test.where.c_str(), &ledger, fault)) << fault.why;
    EXPECT_EQ(Ledger_rows(test, runs + "; SELECT version FROM ledger_schema"),
              "0050c2000001|0050c2000002|1\n0050c2000004|0050c2000006|2\n7\n");
    EXPECT_EQ(Ledger_rows(test, third), "1001|0050c200f82e|0050c200fffe|0\n");
    long long rows = 0;
    std::string head;
    EXPECT_TRUE(Ledger_verify(ledger, rows, head, fault)) << fault.why;
}

// Ledgers as the programs of their layout made them: the first, which only
// files had (no ledger_schema), and the second, whose claims held their
// read-back, each a file's and a server's.
const std::string LAYOUT_1 =
    "CREATE TABLE batch (id INTEGER PRIMARY KEY, started TEXT NOT NULL, template_sha256 TEXT NOT NULL,"
    " outdir TEXT NOT NULL, units INTEGER NOT NULL, finished TEXT);"
    "CREATE TABLE address (mac TEXT PRIMARY KEY, batch INTEGER NOT NULL REFERENCES batch(id),"
    " unit INTEGER NOT NULL, serial TEXT, sha256 TEXT);"
    "INSERT INTO batch VALUES (1, '2026-01-01T00:00:00Z', 'ab', '/old', 2, '2026-01-01T00:00:01Z');";
const std::string LAYOUT_2_FILE =
    "CREATE TABLE batch (id INTEGER PRIMARY KEY, started TEXT NOT NULL, template_sha256 TEXT NOT NULL,"
    " outdir TEXT NOT NULL, units INTEGER NOT NULL, finished TEXT, version TEXT, reissue INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE address (mac TEXT PRIMARY KEY, batch INTEGER NOT NULL REFERENCES batch(id),"
    " unit INTEGER NOT NULL, serial TEXT, sha256 TEXT);"
    "CREATE INDEX address_serial ON address (serial); CREATE INDEX address_batch ON address (batch, unit);"
    "CREATE TABLE claim (id INTEGER PRIMARY KEY, mac TEXT NOT NULL REFERENCES address(mac), station TEXT NOT NULL,"
    " claimed TEXT NOT NULL, version TEXT NOT NULL, readback TEXT, checked TEXT, differs_at INTEGER);"
    "CREATE INDEX claim_mac ON claim (mac); CREATE TABLE ledger_schema (version INTEGER NOT NULL);";
const std::string LAYOUT_2_SERVER =
    "CREATE TABLE batch (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, started TEXT NOT NULL,"
    " template_sha256 TEXT NOT NULL, outdir TEXT NOT NULL, units BIGINT NOT NULL, finished TEXT, version TEXT,"
    " reissue INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE address (mac TEXT COLLATE \"C\" PRIMARY KEY, batch BIGINT NOT NULL, unit BIGINT NOT NULL,"
    " serial TEXT, sha256 TEXT);"
    "CREATE INDEX address_serial ON address (serial) WHERE serial IS NOT NULL;"
    "CREATE INDEX address_batch ON address (batch, unit);"
    "CREATE TABLE claim (id BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY,"
    " mac TEXT COLLATE \"C\" NOT NULL REFERENCES address(mac), station TEXT NOT NULL, claimed TEXT NOT NULL,"
    " version TEXT NOT NULL, readback TEXT, checked TEXT, differs_at BIGINT);"
    "CREATE INDEX claim_mac ON claim (mac); CREATE TABLE ledger_schema (version INTEGER NOT NULL);";
const std::string LAYOUT_2_ROWS =
    "INSERT INTO batch (started, template_sha256, outdir, units, finished, version, reissue)"
    " VALUES ('2026-01-01T00:00:00Z', 'ab', '/old', 2, '2026-01-01T00:00:01Z', '2.7', 0);"
    "INSERT INTO address VALUES ('0050c2000001', 1, 1, 'SN-1', 'cd');"
    "INSERT INTO address VALUES ('0050c2000002', 1, 2, NULL, 'ef');"
    "INSERT INTO claim (mac, station, claimed, version, readback, checked, differs_at) VALUES"
    " ('0050c2000001', 'st1', '2026-01-02T00:00:00Z', '2.7', 'verified', '2026-01-02T00:01:00Z', NULL),"
    " ('0050c2000002', 'st1', '2026-01-02T00:02:00Z', '2.7', 'failed', '2026-01-02T00:03:00Z', 30),"
    " ('0050c2000002', 'st2', '2026-01-02T00:04:00Z', '2.7', NULL, NULL, NULL);";

// What a ledger holds, every table in order.
const std::string ROWS = "SELECT * FROM batch; SELECT * FROM address ORDER BY mac;"
                         "SELECT c.id, c.mac, c.station, c.claimed, c.version, c.login, r.verdict, r.checked,"
                         " r.differs_at, r.login FROM claim c LEFT JOIN readback r ON r.claim = c.id ORDER BY c.id;"
                         "SELECT version FROM ledger_schema";
// What a ledger of this layout holds: its rows, then the places that the
// upgrade gave them in the chain, in its order.
const std::string ROWS_4 =
    "SELECT id, started, template_sha256, outdir, units, finished, version, reissue, range_first, range_last, host,"
    " runner, seq FROM batch; SELECT mac, batch, unit, serial, sha256, seq FROM address ORDER BY mac;"
    "SELECT c.id, c.mac, c.station, c.claimed, c.version, c.login, c.seq, r.verdict, r.checked, r.differs_at, r.login,"
    " r.seq FROM claim c LEFT JOIN readback r ON r.claim = c.id ORDER BY c.id; SELECT batch, at, seq FROM finish;"
    "SELECT version FROM ledger_schema; SELECT seq, tbl FROM chain ORDER BY seq";

// Layout 3: read-backs apart from their claims, each bound to its login.
const std::string TO_3 =
    "ALTER TABLE claim ADD COLUMN login TEXT; CREATE UNIQUE INDEX claim_login ON claim (id, login);"
    "CREATE TABLE readback (claim BIGINT PRIMARY KEY, verdict TEXT NOT NULL, checked TEXT, differs_at BIGINT,"
    " login TEXT, FOREIGN KEY (claim, login) REFERENCES claim (id, login));"
    "INSERT INTO readback (claim, verdict, checked, differs_at)"
    " SELECT id, readback, checked, differs_at FROM claim WHERE readback IS NOT NULL;"
    "ALTER TABLE claim DROP COLUMN readback; ALTER TABLE claim DROP COLUMN checked;"
    "ALTER TABLE claim DROP COLUMN differs_at; UPDATE ledger_schema SET version = 3;";
const std::string TO_3_SERVER =
    "CREATE FUNCTION ledger_login() RETURNS trigger LANGUAGE plpgsql"
    " AS $$BEGIN NEW.login := session_user; RETURN NEW; END$$;"
    "CREATE TRIGGER claim_login BEFORE INSERT ON claim FOR EACH ROW EXECUTE FUNCTION ledger_login();"
    "CREATE TRIGGER readback_login BEFORE INSERT ON readback FOR EACH ROW EXECUTE FUNCTION ledger_login();";
// The rows of layouts 2 and 3 in layout 7, chained: each batch, its
// addresses and its finish, then the claims, then the read-backs.
const std::string ROWS_2_IN_4 =
    "1|2026-01-01T00:00:00Z|ab|/old|2|2026-01-01T00:00:01Z|2.7|0|NULL|NULL|NULL|NULL|1\n"
    "0050c2000001|1|1|SN-1|cd|2\n0050c2000002|1|2|NULL|ef|3\n"
    "1|0050c2000001|st1|2026-01-02T00:00:00Z|2.7|NULL|5|verified|2026-01-02T00:01:00Z|NULL|NULL|8\n"
    "2|0050c2000002|st1|2026-01-02T00:02:00Z|2.7|NULL|6|failed|2026-01-02T00:03:00Z|30|NULL|9\n"
    "3|0050c2000002|st2|2026-01-02T00:04:00Z|2.7|NULL|7|NULL|NULL|NULL|NULL|NULL\n1|2026-01-01T00:00:01Z|4\n7\n"
    "1|batch\n2|address\n3|address\n4|finish\n5|claim\n6|claim\n7|claim\n8|readback\n9|readback\n";

struct Layout_case {
    const char *name;
    std::string file;   // the fixture on a file; none when empty
    std::string server; // on a server
    bool create;
    std::string refusal; // why the ledger is refused; empty when it opens
    std::string rows;    // then what it holds (ROWS), brought to this layout
};

const Layout_case LAYOUTS[] = {
    {"nothing_and_not_to_be_made", " ", " ", false, "holds no ledger", ""},
    {"another_programs_tables", "CREATE TABLE t (x INTEGER);", "CREATE TABLE batch (x INTEGER);", true,
     "holds tables of another kind, not a ledger|holds a batch table but no ledger_schema: not a ledger", ""},
    {"layout_1", LAYOUT_1 + "INSERT INTO address VALUES ('0050c2000001', 1, 1, 'SN-1', 'cd');", "", false, "",
     "1|2026-01-01T00:00:00Z|ab|/old|2|2026-01-01T00:00:01Z|NULL|0|NULL|NULL|NULL|NULL|1\n0050c2000001|1|1|SN-1|cd|2\n"
     "1|2026-01-01T00:00:01Z|3\n7\n1|batch\n2|address\n3|finish\n"},
    {"layout_2", LAYOUT_2_FILE + LAYOUT_2_ROWS + "INSERT INTO ledger_schema VALUES (2);",
     LAYOUT_2_SERVER + LAYOUT_2_ROWS + "INSERT INTO ledger_schema VALUES (2);"
                       "GRANT SELECT, INSERT, UPDATE (readback, checked, differs_at) ON claim TO PUBLIC;",
     false, "", ROWS_2_IN_4},
    {"layout_3", LAYOUT_2_FILE + LAYOUT_2_ROWS + "INSERT INTO ledger_schema VALUES (2);" + TO_3,
     LAYOUT_2_SERVER + LAYOUT_2_ROWS + "INSERT INTO ledger_schema VALUES (2);" + TO_3 + TO_3_SERVER +
         "GRANT SELECT, INSERT ON claim, readback TO PUBLIC;",
     false, "", ROWS_2_IN_4},
    {"a_newer_layout", LAYOUT_2_FILE + "INSERT INTO ledger_schema VALUES (8);",
     LAYOUT_2_SERVER + "INSERT INTO ledger_schema VALUES (8);", true,
     "the ledger's layout 8 is newer than this program's 7", ""},
};

void PrintTo(const Layout_case &c, std::ostream *os)
{
    *os << c.name;
}

class LedgerLayout : public testing::TestWithParam<std::tuple<Backend, Layout_case>> {};

// A ledger of an earlier layout is brought to this one in place, its rows
// intact; then it issues, and takes claims and read-backs, one of each
// claim (the database refuses a second), made by the session's login on a
// server. What is not a ledger of this program's is refused, untouched.
TEST_P(LedgerLayout, BroughtToThisOneOrRefused)
{
    auto [backend, c] = GetParam();
    const std::string &fixture = backend == BACKEND_SQLITE ? c.file : c.server;
    Test_ledger old = New_ledger(backend, Scratch_dir());
    ASSERT_FALSE(old.where.empty());
    if (backend == BACKEND_SQLITE)
        Write_file(old.where, "");
    Ledger_rows(old, fixture);
    std::string before = Ledger_rows(old, ROWS);
    Ledger *ledger = nullptr;
    Fault fault{};
    bool opened = Open_ledger(old.where.c_str(), &ledger, fault, c.create);
    Ledger_ptr owner{ledger, Ledger_close};
    if (!c.refusal.empty()) {
        EXPECT_FALSE(opened);
        std::string refusal = c.refusal.substr(backend == BACKEND_SQLITE ? 0 : c.refusal.find('|') + 1);
        EXPECT_EQ(fault.why, refusal.substr(0, refusal.find('|')));
        EXPECT_EQ(Ledger_rows(old, ROWS), before);
        return;
    }
    ASSERT_TRUE(opened) << fault.why;
    EXPECT_EQ(Ledger_rows(old, ROWS_4), c.rows);
    EXPECT_EQ(Issue(ledger, {{Mac(9), 1, "", Digest_of(1)}}), 2);
    ASSERT_TRUE(Ledger_finish(ledger, 2, "2026-01-03T00:00:00Z", fault));
    long long id = 0;
    Ledger_claim claim{0, "st3", "2026-01-03T00:00:01Z", "2.8", "failed", "2026-01-03T00:00:02Z", 0, "", ""};
    Ledger_record record{};
    ASSERT_TRUE(Ledger_beginClaim(ledger, Mac(9), fault) && Ledger_addClaim(ledger, Mac(9), claim, &id, fault) &&
                Ledger_checkClaim(ledger, id, claim, fault) && Ledger_end(ledger, true, fault))
        << fault.why;
    EXPECT_FALSE(Ledger_beginClaim(ledger, Mac(9), fault) && Ledger_checkClaim(ledger, id, claim, fault));
    EXPECT_NE(std::string(fault.why).find("readback"), std::string::npos) << fault.why;
    ASSERT_TRUE(Ledger_end(ledger, false, fault) && Ledger_lookup(ledger, Mac(9), record, fault)) << fault.why;
    ASSERT_EQ(record.claims.size(), 1u);
    std::string login = backend == BACKEND_SQLITE ? "" : "postgres";
    const Ledger_claim &read = record.claims[0];
    EXPECT_EQ(read.station + read.readback + std::to_string(read.differsAt) + read.login + "|" + record.login,
              "st3failed0" + login + "|" + login);
    EXPECT_EQ(Ledger_rows(old, "SELECT login FROM readback WHERE claim = " + std::to_string(id)),
              (login.empty() ? "NULL" : login) + "\n");
    if (fixture.find("TO PUBLIC") != std::string::npos) { // who could add claims may add read-backs
        EXPECT_EQ(Ledger_rows(old, "SELECT has_table_privilege('public', 'readback', 'SELECT, INSERT'),"
                                   " has_table_privilege('public', 'readback', 'UPDATE')"),
                  "t|f\n");
    }
}

// Each case on each backend that has its fixture.
std::vector<std::tuple<Backend, Layout_case>> Layout_cases()
{
    std::vector<std::tuple<Backend, Layout_case>> cases;
    for (Backend backend : {BACKEND_SQLITE, BACKEND_SERVER})
        for (const Layout_case &c : LAYOUTS)
            if (!(backend == BACKEND_SQLITE ? c.file : c.server).empty())
                cases.emplace_back(backend, c);
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Backends, LedgerLayout, testing::ValuesIn(Layout_cases()),
                         [](const testing::TestParamInfo<std::tuple<Backend, Layout_case>> &info) {
                             return std::string(Backend_name(std::get<0>(info.param))) + "_" +
                                    std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Backends, LedgerTest, testing::Values(BACKEND_SQLITE, BACKEND_SERVER),
                         [](const testing::TestParamInfo<Backend> &info) { return Backend_name(info.param); });

// A server's URI is named without its password, in the URI's user part or
// its parameters, and no message shows it.
TEST(LedgerServer, NamedWithoutItsPassword)
{
    const std::string gone = Scratch_dir() + "/gone";
    const std::pair<std::string, std::string> uris[] = {
        {"postgresql://station:s3cret@/ledger?host=G", "postgresql://station:***@/ledger?host=G"},
        {"postgres://station@/ledger?host=G&password=s3cret", "postgres://station@/ledger?host=G&password=***"},
        {"postgresql://station:s3%63ret@/ledger?%70assword=s3cOther&host=G",
         "postgresql://station:***@/ledger?%70assword=***&host=G"},
        // A URI that does not parse, or not as meant: all between :// and the last '@'.
        {"postgresql://station:s3cret@/ledger?password=s3cOther%zz&host=G", "postgresql://***@/ledger?password=***&host=G"},
        {"postgresql://station:s3c/q7x@/ledger?host=G", "postgresql://***@/ledger?host=G"}, // "s3c" taken for a port
        {"postgresql://station:s3c@q7x@/ledger?host=G", "postgresql://***@/ledger?host=G"},
        // Short pieces hidden where they stand alone, not inside the library's words.
        {"postgresql://o:s3c@q7x@/ledger?host=G", "postgresql://***@/ledger?host=G"},
        {"postgresql://station@/ledger?host=G", "postgresql://station@/ledger?host=G"},
    };
    for (auto [uri, name] : uris) {
        for (std::string *text : {&uri, &name})
            text->replace(text->find("host=G") + 5, 1, gone);
        Ledger *ledger = nullptr;
        Fault fault{};
        EXPECT_FALSE(Open_ledger(uri.c_str(), &ledger, fault));
        EXPECT_EQ(Ledger_name(ledger), name);
        std::string error = fault.why;
        EXPECT_EQ(error.find("s3c"), std::string::npos) << error;
        EXPECT_EQ(error.find("q7x"), std::string::npos) << error;
        EXPECT_TRUE(error == "connection to server on socket \"" + gone + "/.s.PGSQL.5432\" failed: No such file or directory" ||
                    error == "invalid percent-encoded token: \"***\"" ||
                    error == "invalid integer value \"***\" for connection option \"port\"")
            << error;
        Ledger_close(ledger);
    }
}

} // namespace
