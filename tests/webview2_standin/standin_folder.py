"""What the tests that run programs on the WebView2 stand-in share: the folder the
stand-in and a test talk through (QOVA_WEBVIEW2_STANDIN), and the checks' report lines.

In the folder the stand-in appends what the host asks to journal.jsonl, one JSON
object a line, and takes each command-NNNN.json a test puts there as one event to
raise, in name order."""
import json
import os
import sys

# What a failure report shows besides the failure: functions that return text.
ON_FAILURE = []


def fail(text):
    print("FAILED:", text)
    for show in ON_FAILURE:
        print(show())
    sys.exit(1)


def check(condition, text):
    if not condition:
        fail(text)
    print("ok:", text)


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


class StandinFolder:
    def __init__(self, io):
        self.io = io
        self.sent = 0
        os.makedirs(io, exist_ok=True)

    def journal(self):
        try:
            with open(os.path.join(self.io, "journal.jsonl"), encoding="utf-8") as file:
                return [json.loads(line) for line in file if line.strip()]
        except FileNotFoundError:
            return []

    def send(self, command):
        """Puts one event for the stand-in to raise; written whole before it is named
        as a command, so that the stand-in never reads half of it."""
        self.sent += 1
        temporary = os.path.join(self.io, "pending-%04d" % self.sent)
        with open(temporary, "w", encoding="utf-8") as file:
            json.dump(command, file)
        os.rename(temporary, os.path.join(self.io, "command-%04d.json" % self.sent))
