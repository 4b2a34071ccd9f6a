#!/usr/bin/env python3
"""Reads tolvane-check's JSON output with Python's own parser and prints one
plain line per fact, so that the C++ test can compare them. Fails on anything
that is not well-formed JSON of the expected shape."""
import json
import sys

doc = json.load(open(sys.argv[1], encoding="utf-8"))
print("status", doc["status"], doc["exit_status"], doc["profile"])
if doc["timed_out_after"] is None:
    print("run_error", doc["run_error"])
else:
    print("run_error", doc["run_error"], "timed_out_after", doc["timed_out_after"])
for c in doc["checks"]:
    assert isinstance(c["seconds"], (int, float)) and c["seconds"] >= 0, c
    head = f'{c["kind"]} {c["server"]} {c["outcome"]} error={c["error"]} {c["status"]}'
    if c["status_reason"] is not None:
        head += f' ({c["status_reason"]})'
    if c["kind"] == "tftp":
        print(head, "size", c["size"], "sha256", c["sha256"], "fault", c["fault"])
    elif c["kind"] == "ntp":
        # Whether the clock was set, and if not, why.
        assert isinstance(c["clock_set"], bool), c
        assert (c["clock_reason"] is None) == c["clock_set"], c
        clock = "clock=set" if c["clock_set"] else f'clock=not set ({c["clock_reason"]})'
        if c["clock_error_name"] is not None or c["clock_error_message"] is not None:
            clock += f' {c["clock_error_name"]}: {c["clock_error_message"]}'
        if c["server_time"] is None:
            # Why the reply, if one came, was not used.
            print(head, "no time", "rejected", c["reply_rejected"], clock)
        else:
            # A time with its UTC offset, and measures that are numbers.
            assert len(c["server_time"]) == 29 and c["server_time"][10] == "T", c
            assert isinstance(c["offset_seconds"], (int, float)), c
            assert 0 <= c["round_trip_seconds"] < 1, c
            assert c["reply_rejected"] is None, c
            print(head, "time", c["server_time"][:4] > "2000", clock)
    else:
        flags = c["flags"]
        if flags is not None:
            flags = "+".join(f for f in ("aa", "tc", "ra") if flags[f]) or "-"
        # Only a run that may ask over TCP says which transport gave the verdict.
        verdict = c["verdict"] + (f' over {c["transport"]}' if "transport" in c else "")
        print(head, "query", c["query"], verdict, "rcode", c["rcode"], "flags", flags)
        for r in sorted(c["records"], key=lambda r: (r["type"], json.dumps(r["fields"]))):
            print("  record", r["type"], r["owner"], r["ttl"], json.dumps(r["fields"], sort_keys=True))
for line in doc["report"]:
    print("report", line)
