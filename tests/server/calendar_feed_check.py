#!/usr/bin/env python3
"""Reads a calendar feed with Debian's iCalendar parser (python3-icalendar) and prints what
it found as JSON, for the feed's test to compare: the calendar's own properties and, per
event, its UID, start, summary, description, URL and alarms.

  calendar_feed_check.py FEED   exit 0 and the JSON; exit 1 with a line on a problem
  calendar_feed_check.py --probe   exit 0 when the parser is there

A problem is anything the parser had to forgive: a component with errors, a line longer
than 75 octets, a line end other than CRLF.
"""

import json
import sys


def fail(line):
    print(line, file=sys.stderr)
    sys.exit(1)


def check_lines(raw):
    if not raw.endswith(b"\r\n"):
        fail("the feed does not end in CRLF")
    for number, line in enumerate(raw[:-2].split(b"\r\n"), start=1):
        if b"\n" in line or b"\r" in line:
            fail(f"line {number} holds a bare line feed or carriage return")
        if len(line) > 75:
            fail(f"line {number} is {len(line)} octets long")
        try:
            line.decode("utf-8")
        except UnicodeDecodeError:
            fail(f"line {number} is not UTF-8 on its own: a fold split a character")


def text(component, name):
    value = component.get(name)
    return None if value is None else str(value)


def alarm_of(alarm):
    trigger = alarm.decoded("TRIGGER")
    return {
        "action": text(alarm, "ACTION"),
        "trigger_seconds": int(trigger.total_seconds()),
        "description": text(alarm, "DESCRIPTION"),
    }


def event_of(event):
    start = event.decoded("DTSTART")
    if start.tzinfo is None or start.utcoffset().total_seconds() != 0:
        fail(f"the start of {text(event, 'UID')} is not in UTC")
    return {
        "uid": text(event, "UID"),
        "start": int(start.timestamp()),
        "stamp": int(event.decoded("DTSTAMP").timestamp()),
        "summary": text(event, "SUMMARY"),
        "description": text(event, "DESCRIPTION"),
        "url": text(event, "URL"),
        "alarms": [alarm_of(a) for a in event.walk("VALARM")],
    }


def main():
    try:
        import icalendar
    except ImportError:
        fail("python3-icalendar is missing")
    if sys.argv[1:] == ["--probe"]:
        return
    if len(sys.argv) != 2:
        fail("usage: calendar_feed_check.py FEED")
    with open(sys.argv[1], "rb") as feed:
        raw = feed.read()
    check_lines(raw)
    calendars = icalendar.Calendar.from_ical(raw, multiple=True)
    if len(calendars) != 1:
        fail(f"{len(calendars)} calendars in the feed")
    calendar = calendars[0]
    for component in calendar.walk():
        if component.errors:
            fail(f"{component.name}: {component.errors}")
    print(json.dumps({
        "version": text(calendar, "VERSION"),
        "prodid": text(calendar, "PRODID"),
        "name": text(calendar, "X-WR-CALNAME"),
        "events": [event_of(e) for e in calendar.walk("VEVENT")],
    }))


main()
