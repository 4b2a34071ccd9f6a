// Codec micro-benchmarks: our decoders and builders, and ldns on the very
// same bytes where it does the same job.
//
// The ANY answer is fixtures/any_answer.bin: captured once from named serving
// fixtures/bench.zone (bench_exchange --capture-any=...), 13 records of 10
// types with compressed names in NS, SOA, MX, MINFO and PTR RDATA.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>

// After the C++ headers: ldns defines bool as a macro (its C99 fallback),
// which breaks <optional> when that comes later.
#include <ldns/ldns.h>

#include "BenchServers.h"
#include "dns/IdDNSResolver.h"
#include "sntp/IdSNTP.h"
#include "support/servers/ChildProcess.h"
#include "tftp/IdTrivialFTPBase.h"

namespace {

constexpr int AnswerRecords = 13;

// A benchmark that cannot do its job marks itself failed, and the process
// then ends with status 1, so that a brief run under ctest notices.
bool AnyFailed = false;
void Fail(benchmark::State& state, const char* why) {
  AnyFailed = true;
  state.SkipWithError(why);
}

const std::string& AnyAnswer() {
  static const std::string bytes = [] {
    std::string b = ReadFile(FixturePath("any_answer.bin"));
    if (b.size() < 12) throw std::runtime_error("fixtures/any_answer.bin is missing");
    return b;
  }();
  return bytes;
}

// A message whose last name is Depth labels long, each label followed by a
// pointer to the one before it: Depth pointer hops to read one name.
std::string PointerChain(int depth, std::size_t& start) {
  std::string m(12, '\0');
  std::size_t previous = m.size();
  m += std::string(
      "\x04"
      "test"
      "\x00",
      6);
  for (int i = 0; i < depth; ++i) {
    const std::size_t here = m.size();
    m += std::string("\x05") + "hop" + static_cast<char>('a' + i % 26) +
         static_cast<char>('0' + i % 10);
    m += static_cast<char>(0xC0 | (previous >> 8));
    m += static_cast<char>(previous & 0xFF);
    previous = here;
  }
  start = previous;
  return m;
}

// ---- DNS: the whole answer into Results, and into an ldns packet -----------

void BM_DnsDecodeOurs(benchmark::State& state) {
  TIdDNSResolver resolver;
  std::string answer = AnyAnswer();
  // The answer must carry this resolver's ID to pass the header check.
  answer[0] = static_cast<char>(resolver.Header().ID >> 8);
  answer[1] = static_cast<char>(resolver.Header().ID & 0xFF);
  for (auto _ : state) {
    resolver.CheckAnswer(answer);
    benchmark::DoNotOptimize(resolver.Results().Count());
  }
  if (resolver.Results().Count() != AnswerRecords) Fail(state, "not 13 records");
  state.counters["records/s"] =
      benchmark::Counter(AnswerRecords, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_DnsDecodeLdns(benchmark::State& state) {
  const std::string& answer = AnyAnswer();
  std::size_t records = 0;
  for (auto _ : state) {
    ldns_pkt* pkt = nullptr;
    if (ldns_wire2pkt(&pkt, reinterpret_cast<const uint8_t*>(answer.data()), answer.size()) !=
        LDNS_STATUS_OK) {
      Fail(state, "ldns_wire2pkt failed");
      break;
    }
    records = ldns_pkt_ancount(pkt) + ldns_pkt_nscount(pkt) + ldns_pkt_arcount(pkt);
    ldns_pkt_free(pkt);
  }
  if (records != AnswerRecords) Fail(state, "ldns: not 13 records");
  state.counters["records/s"] =
      benchmark::Counter(AnswerRecords, benchmark::Counter::kIsIterationInvariantRate);
}

// ---- DNS: one name over a pointer chain ------------------------------------

void BM_DecodeNameOurs(benchmark::State& state) {
  std::size_t start = 0;
  const std::string message = PointerChain(static_cast<int>(state.range(0)), start);
  for (auto _ : state) {
    std::size_t position = start;
    benchmark::DoNotOptimize(TQueryResult::DecodeName(message, position));
  }
}

void BM_DecodeNameLdns(benchmark::State& state) {
  std::size_t start = 0;
  const std::string message = PointerChain(static_cast<int>(state.range(0)), start);
  for (auto _ : state) {
    std::size_t position = start;
    ldns_rdf* name = nullptr;
    if (ldns_wire2dname(&name, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                        &position) != LDNS_STATUS_OK) {
      Fail(state, "ldns_wire2dname failed");
      break;
    }
    // ldns keeps the name in wire form; the text is what DecodeName gives.
    char* text = ldns_rdf2str(name);
    benchmark::DoNotOptimize(text);
    std::free(text);
    ldns_rdf_deep_free(name);
  }
}

// ---- DNS: building the query -----------------------------------------------

void BM_BuildQueryOurs(benchmark::State& state) {
  TIdDNSResolver resolver;
  resolver.QueryRecords = TQueryType{qtSTAR};
  for (auto _ : state) {
    resolver.BuildQuery(TNamedServer::ZoneName);
    benchmark::DoNotOptimize(resolver.QueryMessage().data());
  }
}

void BM_BuildQueryLdns(benchmark::State& state) {
  for (auto _ : state) {
    ldns_pkt* pkt = ldns_pkt_query_new(ldns_dname_new_frm_str(TNamedServer::ZoneName),
                                       LDNS_RR_TYPE_ANY, LDNS_RR_CLASS_IN, LDNS_RD);
    uint8_t* wire = nullptr;
    size_t size = 0;
    ldns_pkt2wire(&wire, pkt, &size);
    benchmark::DoNotOptimize(wire);
    std::free(wire);
    ldns_pkt_free(pkt);
  }
}

// ---- NTP time conversion ---------------------------------------------------

void BM_EncodeNtpTime(benchmark::State& state) {
  TDateTime value = 46371.5123456;  // 2026-12-15, a little after noon
  for (auto _ : state) {
    benchmark::DoNotOptimize(EncodeNtpTime(value));
    value += 1e-9;
  }
}

void BM_DecodeNtpTime(benchmark::State& state) {
  std::uint32_t seconds = 0xED1B1234u, fraction = 0x80000000u;
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeNtpTime(seconds, fraction));
    fraction += 4294967u;
  }
}

// ---- TFTP packets ----------------------------------------------------------

void BM_TftpBuildReadRequest(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(BuildReadRequest("test/ngn/zk/test_centrex.txt", "netascii", 1400));
}

void BM_TftpBuildAck(benchmark::State& state) {
  std::uint16_t block = 0;
  for (auto _ : state) benchmark::DoNotOptimize(BuildAckPacket(block++));
}

void BM_TftpReadData(benchmark::State& state) {
  // What the download loop reads off every DATA packet: opcode and block.
  std::string data("\x00\x03\x01\x02", 4);
  data += std::string(1400, 'x');
  for (auto _ : state) {
    benchmark::DoNotOptimize(DecodeWord(data, 0));
    benchmark::DoNotOptimize(DecodeWord(data, 2));
  }
}

void BM_TftpReadError(benchmark::State& state) {
  const std::string packet = BuildErrorPacket(1, "File not found");
  for (auto _ : state) benchmark::DoNotOptimize(ReadErrorPacket(packet));
}

void BM_TftpReadOptionAck(benchmark::State& state) {
  const std::string packet(
      "\x00\x06"
      "blksize\x00"
      "1400\x00",
      15);
  for (auto _ : state) {
    std::int32_t granted = 0;
    benchmark::DoNotOptimize(ReadOptionAckBlockSize(packet, granted));
    benchmark::DoNotOptimize(granted);
  }
}

BENCHMARK(BM_DnsDecodeOurs)->Name("dns/decode/ours");
BENCHMARK(BM_DnsDecodeLdns)->Name("dns/decode/ldns");
BENCHMARK(BM_DecodeNameOurs)->Name("dns/decodename/ours")->Arg(2)->Arg(8);
BENCHMARK(BM_DecodeNameLdns)->Name("dns/decodename/ldns")->Arg(2)->Arg(8);
BENCHMARK(BM_BuildQueryOurs)->Name("dns/buildquery/ours");
BENCHMARK(BM_BuildQueryLdns)->Name("dns/buildquery/ldns");
BENCHMARK(BM_EncodeNtpTime)->Name("ntp/encode");
BENCHMARK(BM_DecodeNtpTime)->Name("ntp/decode");
BENCHMARK(BM_TftpBuildReadRequest)->Name("tftp/build_rrq");
BENCHMARK(BM_TftpBuildAck)->Name("tftp/build_ack");
BENCHMARK(BM_TftpReadData)->Name("tftp/read_data");
BENCHMARK(BM_TftpReadError)->Name("tftp/read_error");
BENCHMARK(BM_TftpReadOptionAck)->Name("tftp/read_oack");

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return AnyFailed ? 1 : 0;
}
