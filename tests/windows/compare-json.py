#!/usr/bin/env python3
"""Checks zelvo-scan's JSON Lines against switch-sim's device file: one
object per device, with texts equal to the file's. (The simulator answers
in an order of its own, not the file's.)"""
import json
import sys

devices = json.load(open(sys.argv[1], encoding="utf-8"))
with open(sys.argv[2], "rb") as out:
    raw = out.read()
lines = raw.decode("utf-8").split("\n")  # strict: every byte UTF-8
if lines[-1] != "":
    sys.exit("the last line does not end in a line feed")
if any(line.endswith("\r") for line in lines):
    sys.exit("lines end in CR LF; a pipe gets the bytes as they are")
rows = sorted((json.loads(line) for line in lines[:-1]), key=lambda row: row.get("mac"))
devices.sort(key=lambda device: device["mac"])
if len(rows) != len(devices):
    sys.exit(f"{len(rows)} objects for {len(devices)} devices")
failed = False
for row, device in zip(rows, devices):
    for key, field in (("ipv4", "ip"), ("mac", "mac"), ("description", "description"),
                       ("location", "location"), ("model", "model"), ("word1", "word1"), ("word2", "word2")):
        if row.get(key) != device[field]:
            print(f"{key}: {row.get(key)!r}, sent {device[field]!r}")
            failed = True
    if row.get("sender") != "192.0.2.11" or not row.get("interface"):
        print(f"sender {row.get('sender')!r} on interface {row.get('interface')!r}")
        failed = True
sys.exit(1 if failed else 0)
