#!/usr/bin/python3
# The peers of the contact file figures, timed inside the interpreter (its start-up and the
# module imports are not counted). Prints "<rows> <seconds>".
#
#   parse-vcf FILE         vobject reading every card of a UTF-16 vCard file
#   parse-csv FILE         csv reading every row of a UTF-16 CSV file
#   write-csv SOURCE OUT   csv writing the rows of SOURCE (a UTF-16 CSV file, read before the
#                          clock starts) into OUT as UTF-16 with line feeds, flushed to the disk
#                          like the client's own atomic write
import csv
import os
import sys
import time

import vobject


def parse_vcf(path):
    start = time.perf_counter()
    with open(path, encoding="utf-16", newline="") as f:
        cards = list(vobject.readComponents(f.read()))
    return len(cards), time.perf_counter() - start


def parse_csv(path):
    start = time.perf_counter()
    with open(path, encoding="utf-16", newline="") as f:
        rows = list(csv.reader(f))
    return len(rows) - 1, time.perf_counter() - start


def write_csv(source, out):
    with open(source, encoding="utf-16", newline="") as f:
        rows = list(csv.reader(f))
    start = time.perf_counter()
    with open(out, "w", encoding="utf-16", newline="") as f:
        csv.writer(f, lineterminator="\n").writerows(rows)
        f.flush()
        os.fsync(f.fileno())
    return len(rows) - 1, time.perf_counter() - start


def main():
    mode = sys.argv[1]
    if mode == "parse-vcf":
        rows, seconds = parse_vcf(sys.argv[2])
    elif mode == "parse-csv":
        rows, seconds = parse_csv(sys.argv[2])
    elif mode == "write-csv":
        rows, seconds = write_csv(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown mode " + mode)
    print(rows, "%.9f" % seconds)


main()
