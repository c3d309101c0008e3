#!/usr/bin/python3
# The peers of the contact file figures, timed inside the interpreter (its start-up and the
# module imports are not counted). Prints "<rows> <seconds>".
#
#   import-vcf FILE DB     vobject reading every card of a UTF-16 vCard file and inserting its
#                          fields into a new SQLite table in DB, one transaction (executemany,
#                          one commit): the work of the client's import without its look-ups
#                          and journal
#   import-csv FILE DB     the same with csv reading a UTF-16 CSV file (one column per header)
#   parse-vcf FILE         vobject reading every card of a UTF-16 vCard file (no store)
#   parse-csv FILE         csv reading every row of a UTF-16 CSV file (no store)
#   write-csv SOURCE OUT   csv writing the rows of SOURCE (a UTF-16 CSV file, read before the
#                          clock starts) into OUT as UTF-16 with line feeds, flushed to the disk
#                          like the client's own atomic write
import csv
import os
import sqlite3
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


def store_rows(db_path, columns, rows):
    db = sqlite3.connect(db_path)
    names = ",".join('"c%d"' % i for i in range(len(columns)))
    db.execute('CREATE TABLE contact ("pk" INTEGER PRIMARY KEY, %s)' % names)
    marks = ",".join("?" * len(columns))
    db.executemany("INSERT INTO contact (%s) VALUES (%s)" % (names, marks), rows)
    db.commit()
    (count,) = db.execute("SELECT count(*) FROM contact").fetchone()
    db.close()
    return count


def card_key(line):
    params = ";".join(
        "%s=%s" % (k, ",".join(v)) for k, v in sorted(line.params.items())
    )
    return line.name + (";" + params if params else "")


def import_vcf(path, db_path):
    start = time.perf_counter()
    with open(path, encoding="utf-16", newline="") as f:
        text = f.read()
    columns = {}
    rows = []
    for card in vobject.readComponents(text):
        row = {}
        for line in card.getChildren():
            if line.name == "VERSION":
                continue
            key = card_key(line)
            column = columns.setdefault(key, len(columns))
            row[column] = str(line.value)
        rows.append(row)
    width = len(columns)
    values = [tuple(row.get(i, "") for i in range(width)) for row in rows]
    count = store_rows(db_path, list(columns), values)
    return count, time.perf_counter() - start


def import_csv(path, db_path):
    start = time.perf_counter()
    with open(path, encoding="utf-16", newline="") as f:
        reader = csv.reader(f)
        header = next(reader)
        width = len(header)
        rows = [tuple(r[:width]) + ("",) * (width - len(r)) for r in reader]
    count = store_rows(db_path, header, rows)
    return count, time.perf_counter() - start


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
    if mode == "import-vcf":
        rows, seconds = import_vcf(sys.argv[2], sys.argv[3])
    elif mode == "import-csv":
        rows, seconds = import_csv(sys.argv[2], sys.argv[3])
    elif mode == "parse-vcf":
        rows, seconds = parse_vcf(sys.argv[2])
    elif mode == "parse-csv":
        rows, seconds = parse_csv(sys.argv[2])
    elif mode == "write-csv":
        rows, seconds = write_csv(sys.argv[2], sys.argv[3])
    else:
        sys.exit("unknown mode " + mode)
    print(rows, "%.9f" % seconds)


main()
