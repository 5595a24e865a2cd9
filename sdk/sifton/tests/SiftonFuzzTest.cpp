/*
 * Damages copies of a valid 40-frame file and passes each to SiftonFuzzOne, which checks the
 * index. The generator's sequence is fixed, so the round number printed on failure identifies the
 * input.
 */
#include "fuzz/SiftonFuzzEntry.h"
#include "sdk/sifton/writer/CQvavWriter.h"
#include "tools/DebugOutput.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Mutations of a valid file (flipped bytes, cut and repeated ranges, a shortened end),
// replayed from a fixed seed like the fuzzer's inputs.
TEST(SiftonFuzz, MutatedFilesKeepEveryRecordWholeAndValid)
{
    SetDebugCapture([](const std::string&) {});
    CQvavWriter writer;
    for (uint32_t n = 0; n < 40; ++n) {
        QvavFrameSpec spec;
        // Multiples of 10 are I-frames, the other multiples of 3 audio and the rest P-frames:
        // frame 30 is an I-frame, frame 33 audio.
        spec.type = n % 10 == 0 ? QvavHeader::kIFrame : (n % 3 ? QvavHeader::kPFrame : QvavHeader::kAudioFrame);
        spec.rate = 25;
        // Lengths start at a bare header of 24 bytes and stay below 324; n = 9 gives 24 + 333 %
        // 300 = 57.
        spec.length = 24 + (n * 37) % 300;
        spec.frameNumber = n;
        writer.AddFrame(spec);
    }
    const std::vector<uint8_t> base = writer.Bytes();
    std::mt19937 random(20121234);
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> bytes = base;
        const int mutations = 1 + int(random() % 6);
        // A cut can leave no bytes at all, and `random() % 0` would be undefined, so the loop ends
        // there.
        for (int m = 0; m < mutations && !bytes.empty(); ++m) {
            const size_t at = random() % bytes.size();
            switch (random() % 4) {
            case 0:
                // The mask is 1 to 255, never 0, so the byte really changes.
                bytes[at] ^= uint8_t(1 + random() % 255);
                break;
            case 1:
                bytes.erase(bytes.begin() + ptrdiff_t(at),
                            bytes.begin() + ptrdiff_t(std::min(bytes.size(), at + 1 + random() % 64)));
                break;
            case 2: {
                const size_t n = std::min(bytes.size() - at, size_t(1 + random() % 64));
                // The range is copied out first because insert() must not be given iterators into
                // the vector it changes.
                std::vector<uint8_t> copy(bytes.begin() + ptrdiff_t(at), bytes.begin() + ptrdiff_t(at + n));
                bytes.insert(bytes.begin() + ptrdiff_t(random() % bytes.size()), copy.begin(), copy.end());
                break;
            }
            default:
                bytes.resize(at);
            }
        }
        ASSERT_TRUE(SiftonFuzzOne(bytes.data(), bytes.size())) << "round " << round;
    }
    SetDebugCapture({});
}

} // namespace
