// Parse and encode throughput of the protocol codec.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "protocol/messages/AllMessages.h"
#include "tools/ByteOrder.h"

namespace {

// Builds a message of just the 32-byte header, zero apart from the command byte, so the benchmarks
// using it measure parsing without a body.
std::vector<unsigned char> Binary(uint8_t command)
{
    std::vector<unsigned char> m(32, 0);
    m[0] = command;
    return m;
}

// The length field at offset 4 counts the text alone: a 10-byte text makes a 42-byte message with
// 10 in that field.
std::vector<unsigned char> Text(const std::string& text)
{
    std::vector<unsigned char> m(32, 0);
    m[0] = 0xF4;
    putU32(m.data() + 4, uint32_t(text.size()));
    m.insert(m.end(), text.begin(), text.end());
    return m;
}

void Parse(benchmark::State& state, std::vector<unsigned char> message)
{
    // The parser overwrites the closing CR LF of a text: parse a fresh copy each time,
    // as the server does with each received message.
    std::vector<unsigned char> work(message.size());
    // The copy and the lifetime of COperation fall inside the timed loop and are part of the
    // figure. DoNotOptimize keeps the compiler from dropping results that nothing else reads.
    for (auto _ : state) {
        std::memcpy(work.data(), message.data(), message.size());
        COperation op;
        benchmark::DoNotOptimize(op.Parse(work.data(), int(work.size()), 1));
        benchmark::DoNotOptimize(op.message.get());
    }
    // One item is one message, so the report gives messages per second.
    state.SetItemsProcessed(state.iterations());
}

void BM_ParseKeepAlive(benchmark::State& state) { Parse(state, Binary(0xA1)); }
void BM_ParseRealPlayBinary(benchmark::State& state) { Parse(state, Binary(0x11)); }
void BM_ParseLoginHeader(benchmark::State& state) { Parse(state, Binary(0xA0)); }
void BM_ParseSubLoginText(benchmark::State& state)
{
    // The text ends in two CR LF pairs because the parser overwrites the last one; the
    // ConnectionID line keeps its own line end.
    Parse(state, Text("TransactionID:1\r\nMethod:GetParameterNames\r\n"
                      "ParameterName:Orvex.Device.Network.ControlConnection.AckSubChannel\r\n"
                      "SessionID:258\r\nConnectionID:4\r\n\r\n"));
}
void BM_ParseMonitorText(benchmark::State& state)
{
    Parse(state, Text("TransactionID:2\r\nMethod:GetParameterNames\r\n"
                      "ParameterName:Orvex.Device.Network.Monitor.General\r\n"
                      "channel:1\r\nstate:1\r\nConnectionID:1\r\nstream:0\r\nconnectprotocol:0\r\n\r\n"));
}

void BM_EncodeLoginReply(benchmark::State& state)
{
    CRepLogin reply;
    reply.result = 1;
    reply.channelCount = 16;
    reply.sessionId = 258;
    int length = 0;
    for (auto _ : state) {
        unsigned char* block = reply.Encode(&length);
        benchmark::DoNotOptimize(block);
        // The caller owns the block Encode returns; without this call memory would grow with each
        // iteration.
        std::free(block);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeAlarmReport(benchmark::State& state)
{
    // The alarm holds only a pointer to this list, so the list must outlive the loop. Sixteen
    // channels still use the single 36-byte form, and channels 0, 3 and 7 give the mask 1 + 8 +
    // 128 = 137.
    std::vector<int> channels = {0, 3, 7};
    CRepAlarm alarm;
    alarm.channelCount = 16;
    alarm.alarmType = 3;
    alarm.operation = 1;
    alarm.channels = &channels;
    int length = 0;
    for (auto _ : state) {
        unsigned char* block = alarm.Encode(&length);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_EncodeMedia(benchmark::State& state)
{
    // The frame is built once, outside the timing; its size in bytes is the Arg given at
    // registration, 30720.
    std::vector<unsigned char> frame(size_t(state.range(0)), 0x5A);
    CRepRealPlayData data;
    data.channel = 1;
    data.data = frame.data();
    data.length = int(frame.size());
    int length = 0;
    for (auto _ : state) {
        unsigned char* block = data.Encode(&length);
        benchmark::DoNotOptimize(block);
        std::free(block);
    }
    state.SetItemsProcessed(state.iterations());
    // Only payload bytes are counted, not anything Encode puts around them.
    state.SetBytesProcessed(state.iterations() * int64_t(frame.size()));
}

} // namespace

BENCHMARK(BM_ParseKeepAlive);
BENCHMARK(BM_ParseRealPlayBinary);
BENCHMARK(BM_ParseLoginHeader);
BENCHMARK(BM_ParseSubLoginText);
BENCHMARK(BM_ParseMonitorText);
BENCHMARK(BM_EncodeLoginReply);
BENCHMARK(BM_EncodeAlarmReport);
BENCHMARK(BM_EncodeMedia)->Arg(30720);

BENCHMARK_MAIN();
