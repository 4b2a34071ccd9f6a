#!/usr/bin/env python3
"""Prints the one table of ratios from the JSON files that bench/run wrote.

Every ratio is a ratio of medians of two benchmarks that ran in the same
process, against the same server, with the same CPU placement.
"""
import json
import os
import re
import sys


def load(path):
    """name -> the median row (or the only row) of a Google Benchmark file."""
    if not os.path.exists(path):
        return None
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data.get("benchmarks", []):
        name = b.get("run_name", b["name"])
        name = re.sub(r"/(iterations:\d+|real_time|manual_time)", "", name)
        if b.get("error_occurred"):
            rows[name] = {"error": b.get("error_message", "error")}
            continue
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                rows[name] = b
        elif name not in rows:
            rows[name] = b
    return rows


# Codecs are timed in CPU time (a busy machine stretches wall time but not the
# work done); exchanges in wall time, which is what the user waits.
TIME_FIELD = {"value": "real_time"}


def to_ns(row):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[row.get("time_unit", "ns")]
    return row[TIME_FIELD["value"]] * scale


def fmt_time(ns):
    if ns is None:
        return "-"
    if ns >= 1e6:
        return f"{ns / 1e6:.1f} ms"
    if ns >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.1f} ns"


out = []


def row(what, ours, ref, ratio, target, verdict):
    out.append((what, ours, ref, ratio, target, verdict))


def compare(rows, what, ours_name, ref_name, kind, limit, ours_ns=None, ref_ns=None):
    """kind 'slower': ours/ref must stay <= limit; 'faster': ref/ours >= limit."""
    o = rows.get(ours_name) if rows else None
    r = rows.get(ref_name) if rows else None
    if o is None or r is None or "error" in o or "error" in r:
        why = (o or {}).get("error") or (r or {}).get("error") or "not run"
        row(what, "-", "-", "-", "", why)
        return
    a = ours_ns if ours_ns is not None else to_ns(o)
    b = ref_ns if ref_ns is not None else to_ns(r)
    if kind == "slower":
        ratio = a / b
        target = f"<= {limit:.2f}" if limit else ""
        ok = ratio <= limit if limit else None
    else:
        ratio = b / a
        target = f">= {limit:.2f}" if limit else ""
        ok = ratio >= limit if limit else None
    verdict = "" if ok is None else ("ok" if ok else "MISSED")
    row(what, fmt_time(a), fmt_time(b), f"{ratio:.2f}", target, verdict)


def fmt_mb(kib):
    return f"{kib * 1024 / 1e6:.1f} MB"


def ratio_row(what, ours, ref, fmt, limit=None, kind="at most"):
    """ours/ref, against a limit it must stay at or under ("at most"), at or
    over ("at least"), or under ("under")."""
    ratio = ours / ref if ref else float("inf")
    target, verdict = "", ""
    if limit is not None:
        target = {"at most": "<= ", "at least": ">= ", "under": "< "}[kind] + f"{limit:.2f}"
        ok = {"at most": ratio <= limit, "at least": ratio >= limit, "under": ratio < limit}[kind]
        verdict = "ok" if ok else "MISSED"
    row(what, fmt(ours), fmt(ref), f"{ratio:.2f}", target, verdict)


def errors_text(load):
    """The errors of one load: every answer not 2xx, every socket error and
    time-out, every answer without probe_success 1."""
    parts = {k: load[k] for k in ("non2xx", "connect", "read", "write", "timeout", "failed") if load[k]}
    total = sum(parts.values())
    return total, str(total) + (" (" + ", ".join(f"{k} {v}" for k, v in parts.items()) + ")" if parts else "")


def exporter_rows(ex):
    """The probe endpoint against blackbox_exporter under wrk, level by level:
    ours/blackbox for the rate (at least 1) and the 99th percentile (at most
    1); no errors of ours."""
    if not ex:
        return
    out.append((f"Probe endpoint, {ex['seconds']} s of wrk a level", "ours", "blackbox", "ratio", "target", ""))
    for level in ex["levels"]:
        o, b = level["ours"], level["blackbox"]
        c = f"{level['connections']} conn"
        ratio_row(f"{c}: scrapes a second", o["rate"], b["rate"], lambda v: f"{v:.0f}/s", 1.0, "at least")
        row(f"{c}: p50 answer time", f"{o['p50_ms']:.2f} ms", f"{b['p50_ms']:.2f} ms", "", "", "")
        ratio_row(f"{c}: p99 answer time", o["p99_ms"], b["p99_ms"], lambda v: f"{v:.2f} ms", 1.0)
        ours_errors, ours_text = errors_text(o)
        row(f"{c}: errors", ours_text, errors_text(b)[1], "", "0", "ok" if ours_errors == 0 else "MISSED")
        ratio_row(f"{c}: CPU time a scrape", o["cpu_ms_per_scrape"], b["cpu_ms_per_scrape"],
                  lambda v: f"{v:.3f} ms")
        ratio_row(f"{c}: peak RSS", o["peak_rss_kib"], b["peak_rss_kib"], fmt_mb)
        # No target: it says why an answer time jumps by a second or more.
        row(f"{c}: listen queue overflows", str(o.get("listen_overflows", "-")),
            str(b.get("listen_overflows", "-")), "", "", "")


def plugin_rows(pl):
    """tolvane-check --format plugin against check_ntp_time and check_dig,
    each process whole: ours/theirs for the wall time (at most 1 for NTP, 0.5
    for DNS) and the peak RSS (under 1)."""
    if not pl:
        return
    checks = pl["checks"]
    out.append((f"Monitoring plugin, medians of {pl['starts']}", "ours", "peer", "ratio", "target", ""))
    for kind, peer, limit in (("ntp", "check_ntp_time", 1.0), ("dns", "check_dig", 0.5)):
        o, p = checks.get(f"{kind}/ours"), checks.get(f"{kind}/{peer}")
        if not o or not p:
            continue
        k = kind.upper()
        ratio_row(f"{k}: wall time, ours / {peer}", o["wall_ms"], p["wall_ms"], lambda v: f"{v:.2f} ms", limit)
        ratio_row(f"{k}: CPU time", o["cpu_ms"], p["cpu_ms"], lambda v: f"{v:.2f} ms")
        ratio_row(f"{k}: peak RSS", o["peak_rss_kib"], p["peak_rss_kib"], fmt_mb, 1.0, "under")


def main(outdir):
    codec = load(os.path.join(outdir, "codec.json"))
    if codec:
        TIME_FIELD["value"] = "cpu_time"
        out.append(("Codecs, CPU time a call", "ours", "ldns", "ldns/ours", "target", ""))
        compare(codec, "decode ANY answer, 13 records", "dns/decode/ours", "dns/decode/ldns", "faster", 1.5)
        o = codec.get("dns/decode/ours")
        if o and "records/s" in o:
            l = codec.get("dns/decode/ldns", {})
            row("  records per second", f"{o['records/s'] / 1e6:.2f} M/s",
                f"{l.get('records/s', 0) / 1e6:.2f} M/s", "", "", "")
        for depth in (2, 8):
            compare(codec, f"DecodeName, {depth} pointer hops", f"dns/decodename/ours/{depth}",
                    f"dns/decodename/ldns/{depth}", "faster", None)
        compare(codec, "BuildQuery (ANY)", "dns/buildquery/ours", "dns/buildquery/ldns", "faster", None)
        for name, what in (("ntp/encode", "EncodeNtpTime"), ("ntp/decode", "DecodeNtpTime"),
                           ("tftp/build_rrq", "TFTP read request"), ("tftp/build_ack", "TFTP ACK"),
                           ("tftp/read_data", "TFTP DATA opcode+block"), ("tftp/read_error", "TFTP ERROR read"),
                           ("tftp/read_oack", "TFTP OACK read")):
            r = codec.get(name)
            row(what, fmt_time(to_ns(r)) if r and "error" not in r else "-", "", "", "", "")

    TIME_FIELD["value"] = "real_time"
    for placement in ("same", "split"):
        ex = load(os.path.join(outdir, f"exchange-{placement}.json"))
        if not ex:
            continue
        out.append((f"Exchanges, {placement} CPU", "ours", "reference", "ratio", "target", ""))
        compare(ex, "DNS Lookup ANY / bare round trip", "dns/lookup", "dns/bare", "slower", 1.15)
        compare(ex, "SNTP ServerTime / bare round trip", "sntp/servertime", "sntp/bare", "slower", 1.10)
        # With a stop event, as a run that can be broken off waits: the same
        # targets, since that is the path such a run takes.
        compare(ex, "DNS Lookup, stoppable / bare", "dns/lookup_stoppable", "dns/bare", "slower", 1.15)
        compare(ex, "SNTP ServerTime, stoppable / bare", "sntp/servertime_stoppable", "sntp/bare",
                "slower", 1.10)
        # The same over ::1, against the bare round trip over ::1.
        compare(ex, "DNS Lookup ANY / bare, IPv6", "dns/lookup_ipv6", "dns/bare_ipv6", "slower", 1.15)
        compare(ex, "SNTP ServerTime / bare, IPv6", "sntp/servertime_ipv6", "sntp/bare_ipv6",
                "slower", 1.10)
        compare(ex, "DNS Lookup, stoppable / bare, IPv6", "dns/lookup_stoppable_ipv6",
                "dns/bare_ipv6", "slower", 1.15)
        compare(ex, "SNTP ServerTime, stoppable / bare, IPv6", "sntp/servertime_stoppable_ipv6",
                "sntp/bare_ipv6", "slower", 1.10)
        spawn = ex.get("tftp/spawn/atftp")
        spawn_ns = to_ns(spawn) if spawn and "error" not in spawn else None
        if spawn_ns is not None:
            row("atftp start and exit, no transfer", fmt_time(spawn_ns), "", "", "", "")
        for bs in (1400, 512):
            p = f"tftp/{bs}/"
            d = ex.get(p + "download")
            # The end of the transfer proper: our acknowledgement of the last
            # block, as the floor's time ends with its last send.
            ack = d.get("final_ack_ms") * 1e6 if d and "final_ack_ms" in d else None
            c = ex.get(p + "curl")
            # curl's own time_total: the transfer without starting the process.
            curl_own = c.get("own_time_ms") * 1e6 if c and "own_time_ms" in c else None
            a = ex.get(p + "atftp")
            # atftp reports no time of its own: its process time less a start
            # and exit of the same program.
            atftp_own = (to_ns(a) - spawn_ns) if a and "error" not in a and spawn_ns else None
            # No target: Download returns after the final wait of up to 500 ms
            # for a repeated last block, which the transfer requires; the row
            # shows it, the transfer itself is the next one.
            compare(ex, f"TFTP {bs}: Download returns / bare", p + "download", p + "bare", "slower", None)
            compare(ex, f"TFTP {bs}: last block acked / bare", p + "download", p + "bare", "slower", 1.05,
                    ours_ns=ack)
            s = ex.get(p + "download_stoppable")
            ack_s = s.get("final_ack_ms") * 1e6 if s and "final_ack_ms" in s else None
            compare(ex, f"TFTP {bs}: the same, stoppable / bare", p + "download_stoppable", p + "bare",
                    "slower", 1.05, ours_ns=ack_s)
            compare(ex, f"TFTP {bs}: curl time_total / ours", p + "download", p + "curl", "faster", 1.0,
                    ours_ns=ack, ref_ns=curl_own)
            compare(ex, f"TFTP {bs}: atftp less start / ours", p + "download", p + "atftp", "faster", 1.0,
                    ours_ns=ack, ref_ns=atftp_own)

    prog_path = os.path.join(outdir, "program.json")
    if os.path.exists(prog_path):
        with open(prog_path) as f:
            prog = json.load(f)
        out.append(("The program", "measured", "", "", "target", ""))
        ms = prog.get("start_to_help_ms_median")
        if ms is not None:
            row("start to help text shown (median)", f"{ms:.0f} ms", "", "", "< 300 ms",
                "ok" if ms < 300 else "MISSED")
        for key, what in (("peak_rss_kib_small", "peak RSS, full run, small TFTP file"),
                          ("peak_rss_kib_10mib", "peak RSS, full run, 10 MiB TFTP file")):
            kib = prog.get(key)
            if kib is not None:
                mb = kib * 1024 / 1e6
                row(what, f"{mb:.1f} MB", "", "", "< 60 MB", "ok" if mb < 60 else "MISSED")

    peers_path = os.path.join(outdir, "peers.json")
    if os.path.exists(peers_path):
        with open(peers_path) as f:
            peers = json.load(f)
        exporter_rows(peers.get("exporter"))
        plugin_rows(peers.get("plugin"))

    loads = []
    for when in ("start", "end"):
        path = os.path.join(outdir, f"loadavg-{when}")
        if os.path.exists(path):
            with open(path) as f:
                loads.append(f"{when} {f.read().strip()}")
    if loads:
        print("load average (1, 5, 15 min): " + "; ".join(loads))

    widths = [max(len(str(r[i])) for r in out) for i in range(6)]
    for r in out:
        if r[1] in ("ours", "measured"):
            print()
        print("  ".join(str(c).ljust(w) for c, w in zip(r, widths)).rstrip())


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench-results")
