// The bit-stream player and the keyboard stop handler: every port write, every
// hold and every pause, and stop requests landing anywhere in playback.
#include <algorithm>

#include "unit.h"

namespace {

struct output {
    ev kind;
    int64_t value;
    bool operator==(const output& o) const { return kind == o.kind && value == o.value; }
};

// What the player did that can be heard or waited: writes, pauses, speaker off.
std::vector<output> outputs() {
    std::vector<output> r;
    for (const fake::event& e : m.events)
        if (e.kind == ev::port_write || e.kind == ev::delay || e.kind == ev::nosound) r.push_back({e.kind, e.value});
    return r;
}

void add_bytes(std::vector<output>& r, const std::vector<uint8_t>& rec, size_t from, size_t to, uint8_t on,
               uint8_t off) {
    for (size_t k = from; k < to; ++k)
        for (int bit = 0; bit < 8; ++bit) r.push_back({ev::port_write, (rec[k] >> bit) & 1 ? on : off});
}

class Player : public Core {
protected:
    std::vector<uint8_t> record;

    // A record of `length` bytes in a buffer of `buffer` bytes (at least the
    // record), ready to play as the run sequence leaves it.
    void prepare(size_t length, int16_t reps, int32_t pause, int16_t loops, size_t buffer = 0) {
        record = example_record(length);
        give_buffer(record, std::max(buffer, length));
        last_element = static_cast<int32_t>(length) - 3;
        rep_no_i = reps;
        delay_msec_l = pause;
        factor_var = loops;
        last_i = 100;
        do_kbhit = 15;
        m.vector1c = our_handler;
    }

    fake::outcome play() {
        return fake::run([] { play_v(); });
    }

    // One repetition of the whole record with the start port value 30h.
    std::vector<output> repetition(uint16_t pause) const {
        std::vector<output> r;
        add_bytes(r, record, 100, record.size() - 3, 0x32, 0x30);
        r.push_back({ev::delay, pause});
        return r;
    }

    // Loop passes between consecutive writes, and from the last write of a
    // repetition to its pause.
    static std::vector<uint64_t> holds() {
        std::vector<uint64_t> r;
        const fake::event* last = nullptr;
        for (const fake::event& e : m.events) {
            if (e.kind != ev::port_write && e.kind != ev::delay) continue;
            if (last) r.push_back(e.loops - last->loops);
            last = e.kind == ev::port_write ? &e : nullptr;
        }
        return r;
    }

    // A key waits and the 15th tick since installation comes now.
    static void stop_now() {
        if (m.keys.empty()) m.keys.push_back('s');
        fake::tick(15);
    }
};

TEST_F(Player, ExampleRecordPlaysBytes100To5238) {
    prepare(5242, 1, 0, 40);
    EXPECT_FALSE(play().exited);
    std::vector<output> want = repetition(0);
    want.push_back({ev::nosound, 0});
    const std::vector<output> got = outputs();
    EXPECT_EQ(fake::count(ev::port_write), 41112u);
    EXPECT_TRUE(got == want);
    EXPECT_EQ(fake::count(ev::port_read), 1u);
    const std::vector<uint64_t> h = holds();
    EXPECT_EQ(h.size(), 41112u);
    EXPECT_TRUE(std::all_of(h.begin(), h.end(), [](uint64_t n) { return n == 40; }));
}

TEST_F(Player, BitOrderAndPortValues) {
    const struct {
        uint8_t sample;
        uint8_t port;
        std::vector<uint8_t> writes;
    } cases[] = {
        {0x01, 0x30, {0x32, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30}},
        {0x80, 0x30, {0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x32}},
        {0x01, 0x4d, {0x4f, 0x4c, 0x4c, 0x4c, 0x4c, 0x4c, 0x4c, 0x4c}},
        {0xa5, 0x4d, {0x4f, 0x4c, 0x4f, 0x4c, 0x4c, 0x4f, 0x4c, 0x4f}},
        {0xff, 0xff, {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
        {0x00, 0xff, {0xfc, 0xfc, 0xfc, 0xfc, 0xfc, 0xfc, 0xfc, 0xfc}},
        {0x5a, 0x00, {0x00, 0x02, 0x00, 0x02, 0x02, 0x00, 0x02, 0x00}},
    };
    for (const auto& c : cases) {
        fake::reset();
        prepare(104, 1, 0, 2);
        m.block[100] = c.sample;
        m.port61 = c.port;
        play();
        EXPECT_EQ(fake::port_writes(), c.writes) << std::hex << int{c.sample} << " with port " << int{c.port};
        EXPECT_EQ(m.port61, c.port & 0xfc);
    }
}

TEST_F(Player, RepetitionsEachFollowedByThePause) {
    // Ticks without a key change nothing: a tick every 7 loop passes and in every pause.
    prepare(200, 3, 500, 3);
    m.script = [](point p) {
        if ((p == point::loop && m.loops % 7 == 0) || p == point::delay) fake::tick();
    };
    play();
    EXPECT_GT(m.ticks, 15u * 20);
    EXPECT_GT(fake::count(ev::kbhit), 20u);
    std::vector<output> want;
    for (int k = 0; k < 3; ++k) {
        const std::vector<output> rep = repetition(500);
        want.insert(want.end(), rep.begin(), rep.end());
    }
    want.push_back({ev::nosound, 0});
    EXPECT_TRUE(outputs() == want);
}

TEST_F(Player, EndlessModeRepeatsUntilAStop) {
    prepare(150, 0, 250, 2);
    m.script = [](point p) {
        if (p == point::delay && fake::count(ev::delay) == 4) stop_now();
    };
    EXPECT_FALSE(play().exited);
    std::vector<output> want;
    for (int k = 0; k < 4; ++k) {
        const std::vector<output> rep = repetition(250);
        want.insert(want.end(), rep.begin(), rep.end());
    }
    want.push_back({ev::nosound, 0});
    EXPECT_TRUE(outputs() == want);
}

TEST_F(Player, PauseIsItsLow16Bits) {
    const struct {
        int32_t pause;
        int64_t waited;
    } cases[] = {{0, 0}, {500, 500}, {70000, 4464}, {65536, 0}, {65535, 65535}, {-1, 65535}, {99999, 34463}, {-9999, 55537}};
    for (const auto& c : cases) {
        fake::reset();
        prepare(104, 2, c.pause, 1);
        play();
        const auto delays = fake::of_kind(ev::delay);
        ASSERT_EQ(delays.size(), 2u);
        EXPECT_EQ(delays[0].value, c.waited) << c.pause;
        EXPECT_EQ(delays[1].value, c.waited) << c.pause;
    }
}

TEST_F(Player, NegativeRepetitionsPlayNothing) {
    for (int16_t reps : {int16_t{-5}, int16_t{-1}, int16_t{-999}}) {
        fake::reset();
        prepare(200, reps, 500, 3);
        play();
        EXPECT_TRUE(outputs() == (std::vector<output>{{ev::nosound, 0}})) << reps;
    }
}

TEST_F(Player, LoopCountOfEveryBit) {
    for (int16_t loops : {int16_t{0}, int16_t{1}, int16_t{7}}) {
        fake::reset();
        prepare(110, 2, 0, loops);
        play();
        const std::vector<uint64_t> h = holds();
        ASSERT_EQ(h.size(), 2u * 7 * 8);
        for (uint64_t n : h) ASSERT_EQ(n, loops == 0 ? 1u : static_cast<uint64_t>(loops)) << loops;
    }
}

TEST_F(Player, ShortRecords) {
    const struct {
        size_t length;
        size_t writes;
    } cases[] = {{104, 8}, {105, 16}, {103, 0}, {2, 0}, {0, 0}};
    for (const auto& c : cases) {
        fake::reset();
        prepare(c.length, 2, 10, 1, 200);
        m.block[100] = 0x01;
        play();
        EXPECT_EQ(fake::count(ev::port_write), 2 * c.writes) << c.length;
        EXPECT_EQ(fake::count(ev::delay), 2u);
        EXPECT_EQ(fake::count(ev::nosound), 1u);
        if (c.writes) {
            EXPECT_EQ(fake::port_writes()[0], 0x32);
        }
    }
}

TEST_F(Player, EndlessModeWithNothingToPlayEndsAfterOneRound) {
    // Waiting pause after pause in silence for ever helps nobody: one round.
    for (size_t length : {103u, 50u, 0u}) {
        fake::reset();
        prepare(length, 0, 300, 1, 200);
        EXPECT_FALSE(play().exited);
        EXPECT_TRUE(outputs() == (std::vector<output>{{ev::delay, 300}, {ev::nosound, 0}})) << length;
    }
}

TEST_F(Player, RecordBeyond64KBIsOneFlatArray) {
    prepare(65600, 1, 0, 1);
    m.block[65535] = 0x0f;
    m.block[65536] = 0xa0;
    m.block[0] = 0x39;
    record = m.block;
    last_i = 65500;  // only the bytes around the seam
    m.record_peeks = true;
    play();
    ASSERT_EQ(m.peeks.size(), 65597u - 65500u);
    for (size_t k = 0; k < m.peeks.size(); ++k) ASSERT_EQ(m.peeks[k], 65500u + k);
    std::vector<output> want;
    add_bytes(want, record, 65500, 65597, 0x32, 0x30);
    want.push_back({ev::delay, 0});
    want.push_back({ev::nosound, 0});
    EXPECT_TRUE(outputs() == want);
}

class StopHandler : public Player {};

TEST_F(StopHandler, ChecksTheKeyboardEvery15thTick) {
    m.vector1c = our_handler;
    do_kbhit = 15;
    i_of_v = 1234;
    last_i = 100;
    last_element = 5239;
    rep_no_i = 3;
    rep_no_ii = 3;
    j_of_rep_no = 1;
    delay_msec_l = 500;
    delay_msec_ll = 500;
    fake::run([] { fake::tick(44); });
    std::vector<uint64_t> at;
    for (const fake::event& e : fake::of_kind(ev::kbhit)) {
        EXPECT_TRUE(e.in_tick);
        at.push_back(e.points);
    }
    EXPECT_EQ(at.size(), 2u);  // at the 15th and the 30th
    EXPECT_EQ(do_kbhit, 1);
    // No key: nothing of the player's changed.
    EXPECT_EQ(i_of_v, 1234u);
    EXPECT_EQ(last_i, 100u);
    EXPECT_EQ(delay_msec_ll, 500);
    EXPECT_EQ(rep_no_ii, 3);
    EXPECT_EQ(j_of_rep_no, 1);

    m.keys = {'x', 'y'};
    fake::run([] { fake::tick(1); });
    EXPECT_EQ(do_kbhit, 15);
    EXPECT_EQ(delay_msec_ll, 0);
    EXPECT_EQ(rep_no_ii, 1);
    EXPECT_EQ(j_of_rep_no, 3);
    EXPECT_EQ(last_i, 1234u);
    EXPECT_EQ(i_of_v, 5239u);
    EXPECT_EQ(rep_no_i, 3);
    EXPECT_EQ(delay_msec_l, 500);
    EXPECT_EQ(last_element, 5239);
    EXPECT_EQ(m.keys.size(), 2u);  // the keys stay waiting
    EXPECT_EQ(fake::count(ev::getch), 0u);
}

TEST_F(StopHandler, KeyDuringPlayStopsAtTheNextCheck) {
    // A tick every 40 loop passes (five bits at 8 passes); the key comes after tick 20.
    prepare(400, 2, 700, 8);
    uint64_t key_tick = 0;
    m.script = [&key_tick](point p) {
        if (p != point::loop || m.loops % 40 != 0) return;
        fake::tick();
        if (m.ticks == 20) {
            m.keys.push_back('k');
            key_tick = m.ticks;
        }
    };
    play();
    EXPECT_EQ(key_tick, 20u);
    // The stop came at tick 30, after 1200 passes, inside bit 150 of the playback: byte 18.
    const std::vector<output> got = outputs();
    std::vector<output> want;
    add_bytes(want, record, 100, 119, 0x32, 0x30);
    want.push_back({ev::delay, 0});
    want.push_back({ev::nosound, 0});
    EXPECT_TRUE(got == want) << got.size() << " outputs";
    EXPECT_EQ(fake::of_kind(ev::kbhit).size(), 2u);
}

TEST_F(StopHandler, ShortPlaybackNeverChecks) {
    prepare(120, 1, 0, 4);
    m.keys = {'k'};
    m.script = [](point p) {
        if (p == point::loop && m.loops % 50 == 0) fake::tick();  // 11 ticks in all
    };
    play();
    EXPECT_EQ(fake::count(ev::kbhit), 0u);
    EXPECT_EQ(fake::count(ev::port_write), 17u * 8);
    EXPECT_EQ(m.keys.size(), 1u);
}

// A stop request at every point of playback, in three settings. The
// expectation comes from the uninterrupted run: everything up to the end of
// the byte the request found (or the pause it found), then a pause of 0 if it
// came inside a byte, then the speaker off. Nothing more.
TEST_F(StopHandler, StopRequestAnywhereEndsPlaybackWithinTheByte) {
    const struct {
        int16_t reps;
        int32_t pause;
        size_t bytes;
        int16_t loops;
    } settings[] = {{3, 300, 5, 3}, {0, 300, 5, 3}, {2, 0, 4, 2}};
    size_t tried = 0;
    for (const auto& s : settings) {
        // The uninterrupted run, with the kind of every point; endless mode
        // plays what three repetitions play.
        fake::reset();
        prepare(103 + s.bytes, s.reps == 0 ? 3 : s.reps, s.pause, s.loops);
        std::vector<point> kinds(1);
        m.script = [&kinds](point p) { kinds.push_back(p); };
        play();
        const std::vector<output> full = outputs();
        ASSERT_EQ(kinds.back(), point::nosound);

        // Which output each point comes before.
        std::vector<size_t> outputs_before(kinds.size());
        size_t n = 0;
        for (size_t x = 1; x < kinds.size(); ++x) {
            if (kinds[x] == point::write || kinds[x] == point::delay || kinds[x] == point::nosound) ++n;
            outputs_before[x] = n;  // outputs done when point x is reached (its own included)
        }

        size_t first_peek = 1;
        while (kinds[first_peek] != point::peek) ++first_peek;
        for (size_t x = first_peek; x + 1 < kinds.size(); ++x) {
            fake::reset();
            prepare(103 + s.bytes, s.reps, s.pause, s.loops);
            m.point_limit = 100000;
            m.script = [x](point) {
                if (m.points == x) stop_now();
            };
            EXPECT_FALSE(play().exited);
            std::vector<output> want;
            if (kinds[x] == point::delay) {
                want.assign(full.begin(), full.begin() + static_cast<long>(outputs_before[x]));
            } else {
                // Inside a byte, or about to read it: up to its eighth write.
                size_t peek = x;
                while (kinds[peek] != point::peek) --peek;
                size_t cut = outputs_before[peek];
                cut += 8;
                want.assign(full.begin(), full.begin() + static_cast<long>(cut));
                want.push_back({ev::delay, 0});
            }
            want.push_back({ev::nosound, 0});
            const std::vector<output> got = outputs();
            ASSERT_TRUE(got == want) << "reps " << s.reps << " stop at point " << x << ": " << got.size()
                                     << " outputs, want " << want.size();
            ++tried;
        }
    }
    EXPECT_GT(tried, 1000u);
}

}  // namespace
