// Sizing, allocating and loading the voice record, and reading its header.
#include "unit.h"

namespace {

// The same name keys the fake's file table and is copied into file_rec_s, so the loader opens the
// file that the test placed.
const char* const voice_name = "VOICE.REC";

// The k / 251 term shifts the pattern as it goes, so chunks stored at the wrong place do not match
// by chance: byte 0 is 0, while byte 30000 is 210000 + 119 cut to 8 bits, which is 199.
std::vector<uint8_t> counting_bytes(size_t n) {
    std::vector<uint8_t> r(n);
    for (size_t k = 0; k < n; ++k) r[k] = static_cast<uint8_t>(k * 7 + k / 251);
    return r;
}

// Each test states a file and a buffer size, runs the steps on the fake PC, then checks the
// recorded events, the block and last_element.
class Loader : public Core {
protected:
    // Runs the three loader steps on a voice file (hosted) or the program's own file.
    fake::outcome load(fake::file f, uint32_t buffer, bool own_file = false) {
        // how_long_mem keeps 2000 bytes back from the free memory, so adding them here makes
        // mem_avail come out as exactly `buffer`.
        m.core_left = buffer + 2000;
        m.files[voice_name] = std::move(f);
        strcpy(file_rec_s, voice_name);
        stand_alone = own_file ? 1 : 0;
        // The order is fixed: the size must be known before the block is requested, and the block
        // must exist before anything is read into it.
        return fake::run([] {
            how_long_mem();
            allocate();
            load_v();
        });
    }

    // Gives what each read returned, in call order: a byte count, 0 at the end of the file, or -1
    // for an error.
    static std::vector<int64_t> read_results() {
        std::vector<int64_t> r;
        for (const fake::event& e : fake::of_kind(ev::read)) r.push_back(e.value);
        return r;
    }

    // Needs n to be no larger than either the file or the block, since std::equal is given no end
    // for the second range.
    static bool loaded_as(const std::vector<uint8_t>& bytes, size_t n) {
        return std::equal(bytes.begin(), bytes.begin() + static_cast<long>(n), m.block.begin());
    }
};

// Loading ends in one of two ways: a read returns 0, or fewer than 30000 bytes of room remain. A
// 5242-byte file in 100000 bytes therefore takes a second read that returns 0, while 40000 bytes
// in a buffer of 29999 are never read at all.
TEST_F(Loader, ChunksOfWholeFiles) {
    const struct {
        size_t file;
        uint32_t buffer;
        std::vector<int64_t> reads;
        int32_t loaded;
    } cases[] = {
        {5242, 100000, {5242, 0}, 5242},
        {30000, 100000, {30000, 0}, 30000},
        {60001, 70000, {30000, 30000}, 60000},  // the room left, 10000, ends it
        {40000, 30000, {30000}, 30000},         // fills the buffer exactly
        {40000, 29999, {}, 0},
        {0, 100000, {0}, 0},
        {103, 100000, {103, 0}, 103},
    };
    for (const auto& c : cases) {
        fake::reset();
        const std::vector<uint8_t> bytes = counting_bytes(c.file);
        const fake::outcome o = load({0, bytes, {}}, c.buffer);
        EXPECT_FALSE(o.exited);
        EXPECT_EQ(mem_avail, static_cast<int32_t>(c.buffer));
        EXPECT_EQ(read_results(), c.reads) << "file " << c.file << " buffer " << c.buffer;
        // last_element is the loaded count less 3, so 5242 bytes give 5239 and an empty load gives
        // -3.
        EXPECT_EQ(last_element, c.loaded - 3) << "file " << c.file << " buffer " << c.buffer;
        EXPECT_TRUE(loaded_as(bytes, static_cast<size_t>(c.loaded)));
        // Past the header, what was not loaded is left as it was.
        const size_t from = std::max<size_t>(static_cast<size_t>(c.loaded), 100);
        // The first 100 bytes are skipped because the header area does not keep the fill when
        // nothing is loaded. With 103 bytes loaded the byte checked is 103, and with none it is
        // 100. A buffer filled to its end has no byte left to check.
        if (from < m.block.size()) {
            EXPECT_EQ(m.block[from], m.fill);
        }
        // The request is a full chunk even when the file is shorter; only the returned count tells
        // how much came.
        for (const fake::event& e : fake::of_kind(ev::read)) EXPECT_EQ(e.count, 30000u);
        EXPECT_EQ(fake::count(ev::open), 1u);
        EXPECT_EQ(fake::count(ev::close), 1u);
        EXPECT_EQ(fake::count(ev::lseek), 0u);
    }
}

TEST_F(Loader, ChunksLieBackToBack) {
    const std::vector<uint8_t> bytes = counting_bytes(100000);
    // Three chunks leave 5000 bytes of room, too little for a fourth, so the last 10000 bytes of
    // the file stay unread.
    load({0, bytes, {}}, 95000);
    std::vector<uint32_t> at;
    for (const fake::event& e : fake::of_kind(ev::read)) at.push_back(e.pos);
    EXPECT_EQ(at, (std::vector<uint32_t>{0, 30000, 60000}));
    EXPECT_EQ(last_element, 90000 - 3);
    EXPECT_TRUE(loaded_as(bytes, 90000));
}

TEST_F(Loader, OwnFileIsReadFromTheVoiceOffset) {
    const std::vector<uint8_t> record = example_record();
    // The record sits behind voice_offset bytes of prefix, so its bytes match only if the seek
    // comes before the first read.
    load({voice_offset, record, {}}, 100000, true);
    const auto seeks = fake::of_kind(ev::lseek);
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_EQ(seeks[0].value, voice_offset);
    EXPECT_EQ(read_results(), (std::vector<int64_t>{5242, 0}));
    EXPECT_EQ(last_element, 5239);
    EXPECT_TRUE(loaded_as(record, record.size()));
}

TEST_F(Loader, OwnFileEndingAtTheVoiceOffsetLoadsNothing) {
    load({voice_offset, {}, {}}, 100000, true);
    EXPECT_EQ(read_results(), (std::vector<int64_t>{0}));
    EXPECT_EQ(last_element, -3);
    // No header came: its columns read as NUL bytes.
    for (size_t k = 0; k < 100; ++k) ASSERT_EQ(m.block[k], 0) << k;
    EXPECT_EQ(m.block[100], m.fill);
}

TEST_F(Loader, NoRoomForAChunkStillOpensSeeksAndCloses) {
    // One byte short of a chunk: the room is tested only after the file is opened and positioned,
    // so just the read is left out.
    load({voice_offset, example_record(), {}}, 29999, true);
    EXPECT_EQ(fake::count(ev::open), 1u);
    EXPECT_EQ(fake::count(ev::lseek), 1u);
    EXPECT_EQ(fake::count(ev::read), 0u);
    EXPECT_EQ(fake::count(ev::close), 1u);
    EXPECT_EQ(last_element, -3);
}

TEST_F(Loader, MissingFileEndsSilently) {
    // Memory is ample here, so the exit must come from load_v. The empty output tells it apart
    // from the allocation failure, which prints a message.
    m.core_left = 100000;
    strcpy(file_rec_s, "NOWHERE.REC");
    const fake::outcome o = fake::run([] {
        how_long_mem();
        allocate();
        load_v();
    });
    EXPECT_TRUE(o.exited);
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(m.out, "");
    EXPECT_EQ(fake::count(ev::read), 0u);
}

TEST_F(Loader, NoMemoryGivesTheMessage) {
    const struct {
        uint32_t core_left;
        bool null_block;
        bool asked;
    } cases[] = {
        {2000, false, false},  // a buffer of 0 bytes is no buffer
        {1000, false, false},
        {0, false, false},
        {100000, true, true},
    };
    for (const auto& c : cases) {
        fake::reset();
        m.core_left = c.core_left;
        m.alloc_null = c.null_block;
        const fake::outcome o = fake::run([] {
            how_long_mem();
            allocate();
        });
        EXPECT_TRUE(o.exited) << c.core_left;
        EXPECT_EQ(o.status, 0);
        EXPECT_EQ(m.out, "\n Memory allocation failed!");
        // The size is signed and may go below zero: 1000 bytes free give -1000. Sizes of zero or
        // less are refused before farmalloc is called.
        EXPECT_EQ(mem_avail, static_cast<int32_t>(c.core_left) - 2000);
        const auto asks = fake::of_kind(ev::farmalloc);
        EXPECT_EQ(asks.size(), c.asked ? 1u : 0u);
        if (c.asked) {
            EXPECT_EQ(asks[0].value, 98000);
        }
    }
    fake::reset();
    // The smallest size accepted: 2001 less 2000 leaves a buffer of one byte.
    m.core_left = 2001;
    EXPECT_FALSE(fake::run([] {
                     how_long_mem();
                     allocate();
                 }).exited);
    EXPECT_EQ(m.block.size(), 1u);
}

TEST_F(Loader, ReadErrorKeepsTheEarlierChunks) {
    const std::vector<uint8_t> bytes = counting_bytes(80000);
    // The third member scripts the read results. The -1 ends the loop and must not enter the
    // total: 30000 - 3 is 29997, where adding the error would give 29996.
    load({0, bytes, {30000, -1}}, 100000);
    EXPECT_EQ(read_results(), (std::vector<int64_t>{30000, -1}));
    EXPECT_EQ(last_element, 29997);
    EXPECT_TRUE(loaded_as(bytes, 30000));

    fake::reset();
    // An error on the first read leaves the same state as an empty file.
    load({0, bytes, {-1}}, 100000);
    EXPECT_EQ(last_element, -3);
}

TEST_F(Loader, ShortReadsGoRightAfterTheBytesLoaded) {
    // A pipe gives what it has; the next chunk follows it without a gap, and
    // a chunk is asked for only while 30000 bytes of room are left.
    const std::vector<uint8_t> bytes = counting_bytes(100000);
    // After the three scripted results a read is full again. At offset 31499 there are 38501 bytes
    // of room, so one more chunk is requested; at 61499 only 8501 remain and loading stops.
    load({0, bytes, {1000, 500, 29999}}, 70000);
    std::vector<uint32_t> at;
    for (const fake::event& e : fake::of_kind(ev::read)) {
        at.push_back(e.pos);
        EXPECT_LE(e.pos + e.count, 70000u);
    }
    EXPECT_EQ(at, (std::vector<uint32_t>{0, 1000, 1500, 31499}));
    EXPECT_EQ(read_results(), (std::vector<int64_t>{1000, 500, 29999, 30000}));
    EXPECT_EQ(last_element, 61499 - 3);
    EXPECT_TRUE(loaded_as(bytes, 61499));
}

// Carries the load on into header parsing, so the columns are tested as they lie in the block
// after a real load.
class Header : public Core {
protected:
    // Loads `record` whole into a buffer of `buffer` bytes and reads its header.
    fake::outcome read_header(const std::vector<uint8_t>& record, uint32_t buffer, bool hosted = false,
                              const char* reps = "", const char* pause = "") {
        m.core_left = buffer + 2000;
        m.files[voice_name] = {0, record, {}};
        strcpy(file_rec_s, voice_name);
        stand_alone = hosted ? 0 : 1;
        // Set in both modes, but only a hosted run writes them over the record's columns; a
        // stand-alone run keeps the record's own values.
        strcpy(rep_dos, reps);
        strcpy(del_dos, pause);
        // Stand-alone, the loader seeks to voice_offset, so the record has to start there.
        if (!hosted) m.files[voice_name].prefix = voice_offset;
        return fake::run([] {
            how_long_mem();
            allocate();
            load_v();
            get_playback_menu();
            get_samp_rate();
        });
    }
};

TEST_F(Header, ExampleRecordStandAlone) {
    EXPECT_FALSE(read_header(example_record(), 100000).exited);
    EXPECT_STREQ(playback_menu_s, "NM");
    EXPECT_STREQ(rep_no_s, "   1");
    EXPECT_STREQ(delay_msec_s, "    0");
    EXPECT_STREQ(samp_rate_s, "9973.6");
    EXPECT_EQ(rep_no_i, 1);
    EXPECT_EQ(delay_msec_l, 0);
    EXPECT_EQ(samp_rate_l, 9973);
    // The float comes from the whole part, so the .6 of "9973.6" is dropped here too.
    EXPECT_EQ(samp_rate_f, 9973.0f);
}

TEST_F(Header, HostedArgumentsOverwriteTheColumns) {
    const struct {
        const char* reps;
        const char* pause;
        const char* rep_column;   // 4 bytes
        const char* pause_column; // 5 bytes
        int16_t rep_no;
        int32_t delay;
    } cases[] = {
        {"3", "250", "3\0\0\0", "250\0\0", 3, 250},
        {"12345", "1234567", "1234", "12345", 1234, 12345},
        {"abc", "x", "abc\0", "x\0\0\0\0", 0, 0},
        {"-999", "-9999", "-999", "-9999", -999, -9999},
        {"", "", "\0\0\0\0", "\0\0\0\0\0", 0, 0},
    };
    // Arguments are cut to the column width and padded with NUL: "12345" becomes 1234 in four
    // columns. An empty argument still clears its column, so the record's repetition count of 1
    // becomes 0.
    for (const auto& c : cases) {
        fake::reset();
        EXPECT_FALSE(read_header(example_record(), 100000, true, c.reps, c.pause).exited);
        EXPECT_EQ(memcmp(&m.block[43], c.rep_column, 4), 0) << c.reps;
        EXPECT_EQ(memcmp(&m.block[48], c.pause_column, 5), 0) << c.pause;
        // Bytes 47 and 53 border the two columns; they stay as loaded only if neither write runs
        // past its width.
        EXPECT_EQ(m.block[47], ' ');
        EXPECT_EQ(m.block[53], '0');
        EXPECT_EQ(rep_no_i, c.rep_no) << c.reps;
        EXPECT_EQ(delay_msec_l, c.delay) << c.pause;
        EXPECT_EQ(samp_rate_l, 9973);
    }
}

TEST_F(Header, ColumnValues) {
    const struct {
        const char* rate;  // 6 bytes
        const char* reps;  // 4 bytes
        const char* pause; // 5 bytes
        int32_t rate_value;
        int16_t rep_no;
        int32_t delay;
    } cases[] = {
        {"  8000", "  -1", "   10", 8000, -1, 10},
        {"22050 ", "  +2", "99999", 22050, 2, 99999},
        {"\0" "9973", "9999", "-9999", 0, 9999, -9999},
        {"X9973.", " 1 2", "  5.5", 0, 1, 5},
        {"-99999", "    ", "     ", -99999, 0, 0},
        {"999999", "0010", "00300", 999999, 10, 300},
    };
    // Numbers are read as decimal up to the first character that does not fit: " 1 2" gives 1, "
    // 5.5" gives 5 and "0010" gives 10. A leading NUL or letter gives 0.
    for (const auto& c : cases) {
        fake::reset();
        std::vector<uint8_t> r = example_record(200);
        // The columns are copied without a terminator, so the reader must stop at the column width
        // by itself.
        memcpy(&r[0], c.rate, 6);
        memcpy(&r[43], c.reps, 4);
        memcpy(&r[48], c.pause, 5);
        EXPECT_FALSE(read_header(r, 100000).exited);
        EXPECT_EQ(samp_rate_l, c.rate_value) << c.rate;
        EXPECT_EQ(samp_rate_f, static_cast<float>(c.rate_value));
        EXPECT_EQ(rep_no_i, c.rep_no) << c.reps;
        EXPECT_EQ(delay_msec_l, c.delay) << c.pause;
    }
}

TEST_F(Header, ColumnsTheRecordDidNotReachReadAsNul) {
    std::vector<uint8_t> r = example_header();
    r.resize(45);  // the repetition column ends after its second byte
    r[43] = ' ';
    r[44] = '7';
    EXPECT_FALSE(read_header(r, 100000).exited);
    // Five bytes are compared, so the terminator after the four columns is checked as well.
    EXPECT_EQ(memcmp(rep_no_s, " 7\0\0", 5), 0);
    EXPECT_EQ(rep_no_i, 7);
    EXPECT_EQ(delay_msec_l, 0);
    EXPECT_EQ(samp_rate_l, 9973);
    EXPECT_EQ(last_element, 42);
}

TEST_F(Header, BufferShorterThanTheHeaderIsNotPassed) {
    // 50 bytes: nothing is loaded, the columns in the buffer are NUL, the rest
    // of the header lies outside and reads as NUL too (the fake faults on any
    // access past the block).
    EXPECT_FALSE(read_header(example_record(), 50, true, "3", "250").exited);
    EXPECT_EQ(m.block.size(), 50u);
    EXPECT_EQ(memcmp(&m.block[43], "3\0\0\0", 4), 0);
    // The pause column starts at 48 and the block ends at 50, so only two digits of "250" fit and
    // the delay reads as 25.
    EXPECT_EQ(memcmp(&m.block[48], "25", 2), 0);
    EXPECT_EQ(rep_no_i, 3);
    EXPECT_EQ(delay_msec_l, 25);
    EXPECT_EQ(samp_rate_l, 0);

    // These sizes end inside the rate column or just past the first repetition byte. With 44
    // bytes, index 43 is the last one and holds the "3"; the pause column is wholly outside, so
    // the delay is 0.
    for (uint32_t size : {1u, 5u, 44u}) {
        fake::reset();
        EXPECT_FALSE(read_header(example_record(), size, true, "3", "250").exited);
        EXPECT_EQ(m.block.size(), size);
        EXPECT_EQ(rep_no_i, size > 43 ? 3 : 0);
        EXPECT_EQ(delay_msec_l, 0);
        EXPECT_EQ(samp_rate_l, 0);
    }
}

}  // namespace
