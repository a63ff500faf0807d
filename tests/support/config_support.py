"""Helpers for end-to-end tests that look at how a configuration loaded."""
import json

UNABLE = "[ERROR - 01] Unable to parse config."
PARSE_ERROR = "[ERROR: 01] Attempted to read from config file but was unable to parse:  "
NOT_VALID = ("[WARNING: 01] Attempted read from config file but was not found to be a valid new "
             "format. Trying legacy format... ")
LEGACY_INVALID = ("[ERROR: 03] Legacy configuration file loaded, but settings invalid. Ensure all "
                  "required parameters are set correctly for either file or database mode.")
LEGACY_MIGRATION = ("[ERROR: 04] Legacy configuration file loaded, but settings found to be invalid "
                    "during migration to new schema. Ensure all required parameters are set correctly.")


def finished(relay):
    """The standard output lines of a relay that gave up on its configuration."""
    assert relay.wait_exit() == 0, relay.stdout + relay.stderr
    return relay.stdout.splitlines()


def dump_of(relay):
    """The configuration dump of a relay that started (it keeps running)."""
    relay.wait_for(r"^starting up with -?\d+ Workers$")
    msgs = relay.messages()
    return json.loads(msgs[msgs.index("Config:") + 1])
