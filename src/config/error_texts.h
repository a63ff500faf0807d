// The fixed texts of the relay's numbered lines, every one of them, in the
// order of their numbers: the "[ERROR - NN]" lines of the log and the
// "[ERROR: NN]"/"[WARNING: NN]" lines that loading the configuration prints
// on standard output. A number names a text, not a situation, and several
// numbers name more than one text: where a number has two or more texts,
// the comment above them says so, and a line is known by its whole text. A
// text ending in ": " (the colon series: ":  ") is followed by the error's
// own text; "{}" marks a value filled in.
//
// Every folder that logs a numbered line links config, so the texts live
// here: the folders below config (text, base, files, net, sql) log none.
#pragma once

namespace tandrel {

// --- Loading the configuration, on standard output ----------------------------

// Each ends in the message's own space and the space that separates the
// error text.
inline constexpr char kConfigError01Parse[] =
    "[ERROR: 01] Attempted to read from config file but was unable to parse:  ";
inline constexpr char kConfigError02Format[] =
    "[ERROR: 02] Unable to determine configuration file format:  ";
inline constexpr char kConfigError03LegacyInvalid[] =
    "[ERROR: 03] Legacy configuration file loaded, but settings invalid. Ensure all required "
    "parameters are set correctly for either file or database mode.";
inline constexpr char kConfigError04LegacyMigration[] =
    "[ERROR: 04] Legacy configuration file loaded, but settings found to be invalid during "
    "migration to new schema. Ensure all required parameters are set correctly.";

// Configurations that pass validation but could not run.
inline constexpr char kConfigError05Workers[] = "[ERROR: 05] Workers must be at least 1";
// Followed by the modes to choose from (modeChoices).
inline constexpr char kConfigError06Mode[] = "[ERROR: 06] Mode must not be empty: use ";
inline constexpr char kConfigError07DatabaseSection[] =
    "[ERROR: 07] Database section is required in database mode";
inline constexpr char kConfigError08AvlSection[] =
    "[ERROR: 08] Avl section is required for endpoint avl in database mode";
inline constexpr char kConfigError09OdbcUri[] =
    "[ERROR: 09] Database.OdbcUri is required for database type odbc";

// Followed by one space and the validation's text.
inline constexpr char kConfigWarning01NotNewFormat[] =
    "[WARNING: 01] Attempted read from config file but was not found to be a valid new format. "
    "Trying legacy format...";

// --- Start-up and command line -------------------------------------------------

inline constexpr char kError01ParseConfig[] = "[ERROR - 01] Unable to parse config.";
inline constexpr char kError05BothModes[] =
    "[ERROR - 05] Both operating modes were specified. Choose only one, either database mode or "
    "file watching mode.";

// --- File-mode preparation and initial scan ------------------------------------

inline constexpr char kError06ProcessingPath[] = "[ERROR - 06] Unable to create processing path: ";
inline constexpr char kError07ScanDirectory[] = "[ERROR - 07] Unable to scan directory: ";
inline constexpr char kError08MoveFile[] = "[ERROR - 08] Error moving file - {}: {} -> {}";

// --- Delivery -----------------------------------------------------------------

inline constexpr char kError09Endpoint[] =
    "[ERROR - 09] Invalid endpoint specified - must be either 'avl' or 'dispatch'. Aborting...";
inline constexpr char kError10Proxy[] = "[ERROR - 10] Unable to use HTTP proxy, the URL is invalid";
inline constexpr char kError11Request[] = "[ERROR - 11] Unable to make request: ";
inline constexpr char kError12ServerError[] = "[ERROR - 12] Retrying due to server error: {}";
inline constexpr char kError13ClientError[] = "[ERROR - 13] Aborting due to client error: {}";

// 14, seven texts: what becomes of an item after its delivery, a file's or a
// spooled one's.
inline constexpr char kError14KeptFile[] =
    "[ERROR - 14] Delivery failed, keeping {}; sending it again in {}";
inline constexpr char kError14KeptSpooled[] =
    "[ERROR - 14] Delivery failed, keeping {} in the spool; sending it again in {}";
inline constexpr char kError14RefusedFile[] =
    "[ERROR - 14] Delivery refused with HTTP code {}, keeping {}; sending it again in {}";
inline constexpr char kError14RefusedSpooled[] =
    "[ERROR - 14] Delivery refused with HTTP code {}, keeping {} in the spool; sending it again in {}";
inline constexpr char kError14RemoveFile[] = "[ERROR - 14] Unable to remove {} - {}";
inline constexpr char kError14SpoolWrite[] = "[ERROR - 14] Unable to keep {} in the spool: {}";
inline constexpr char kError14SpoolResend[] =
    "[ERROR - 14] Unable to send {}/{} again, leaving it: {}";

// 15 and 16, two subsystems each: the heartbeat and file mode.
inline constexpr char kError15HeartbeatClient[] =
    "[ERROR - 15] Error creating http client for heartbeats: ";
inline constexpr char kError15Watcher[] = "[ERROR - 15] Error creating watcher";
inline constexpr char kError16Heartbeat[] = "[ERROR - 16] Unable to send heartbeat service check: ";
inline constexpr char kError16CopyAttempt[] =
    "[ERROR - 16] Could not {} copy of file {}, retrying: {}";
inline constexpr char kError16MoveAttempt[] = "[ERROR - 16] Could not move file, retrying: ";
inline constexpr char kError16MoveOrCopy[] =
    "[ERROR - 16] Error moving/copying file after multiple retries - {}: {} -> {}";

// --- File intake and directory watcher -----------------------------------------

// 17, two texts: a file that could not be read, and a symbolic link,
// which is never followed.
inline constexpr char kError17ReadFile[] = "[ERROR - 17] Error reading file: ";
inline constexpr char kError17SymbolicLink[] =
    "[ERROR - 17] {} is a symbolic link: it is not read and stays where it is";
inline constexpr char kError18RemoveFile[] = "[ERROR - 18] Error removing file: ";
inline constexpr char kError19Watcher[] = "[ERROR - 19] Directory watcher error: {}";
inline constexpr char kError20AttachWatcher[] = "[ERROR - 20] Error attaching directory watcher: ";

// --- Database mode: connection, rows and positions ------------------------------

inline constexpr char kError21OpenConnection[] = "[ERROR - 21] Error opening connection: ";
inline constexpr char kError22ValidateConnection[] = "[ERROR - 22] Error validating connection: ";
inline constexpr char kError23ExecuteQuery[] = "[ERROR - 23] Unable to execute query: ";
inline constexpr char kError25ScanRows[] = "[ERROR - 25] Failed to scan rows: ";
inline constexpr char kError26RowsJson[] = "[ERROR - 26] Failed to create JSON for all rows: ";
inline constexpr char kError26AvlJson[] = "[ERROR - 26] Failed to create JSON for AVL row: ";
inline constexpr char kError27AvlIdField[] =
    "[ERROR - 27] Provided AVL ID Field {} was not returned by query";
inline constexpr char kError28AvlLatitudeField[] =
    "[ERROR - 28] Provided AVL Latitude Field {} was not returned by query";
inline constexpr char kError29Latitude[] =
    "[ERROR - 29] Unable to convert returned latitude {} to float";
inline constexpr char kError30AvlLongitudeField[] =
    "[ERROR - 30] Provided AVL Longitude Field {} was not returned by query";
inline constexpr char kError31Longitude[] =
    "[ERROR - 31] Unable to convert returned longitude {} to float";

// --- Query files: database mode and flex mode ----------------------------------

inline constexpr char kError32QueryFiles[] =
    "[ERROR - 32] Unable to read query files from specified directory: ";

// 33, three texts: database mode's fatal line, and flex mode's warning (a
// directory without query files) and fatal line (nothing to run at all).
inline constexpr char kError33NoQueryFiles[] =
    "[ERROR - 33] No query files parsed from specified directory. Nothing to run";
inline constexpr char kError33NoFlexQueryFiles[] =
    "[ERROR - 33] No query files parsed from specified directory.";
inline constexpr char kError33NoFlexQuery[] =
    "[ERROR - 33] No query files parsed from specified directory and/or no single query "
    "provided. Nothing to run";

inline constexpr char kError34QueryMode[] =
    "[ERROR - 34] Undefined query mode, unable to start up in database mode";
inline constexpr char kError35QueryDirectory[] =
    "[ERROR - 35] Undefined query directory but set to file mode";
inline constexpr char kError36Query[] = "[ERROR - 36] Undefined query but set to run custom query";

// --- Flex DataExchange and the acknowledgement WebSocket ------------------------
//
// From 38 to 46 the numbers are shared: each has a text of the DataExchange
// exchange (flex/send_query) and one of the comment submitter (flex) or of
// the acknowledgement WebSocket (ack), or of the Flex poll loop.

inline constexpr char kError37DexOpen[] = "[ERROR - 37] Error opening Flex connection: {}";

// 38: the exchange's close, and the comment submitter.
inline constexpr char kError38DexClose[] =
    "[ERROR - 38] Error gracefully closing Flex connection, it will drop: {}";
inline constexpr char kError38BlankComment[] =
    "[ERROR - 38] Incident number and/or comment text blank, not sending comment";

// 39: the exchange, and the WebSocket's first connection.
inline constexpr char kError39DexDeadline[] =
    "[ERROR - 39] Error setting deadline on Flex connection for query: {}";
inline constexpr char kError39WebSocketDial[] = "[ERROR - 39] TCP dial error opening WS: ";

// 40: the exchange, and the WebSocket's read loop (two texts).
inline constexpr char kError40DexWriteLength[] =
    "[ERROR - 40] Error writing message length to Flex connection for query: {}";
inline constexpr char kError40WebSocketAuth[] =
    "[ERROR - 40] Varnel Station ack WebSocket failed to authenticate, dropping...";
inline constexpr char kError40WebSocketRead[] =
    "[ERROR - 40] Varnel WebSocket read error: {}, reconnecting...";

// 41: the exchange, and an acknowledgement message that is no JSON object.
inline constexpr char kError41DexWrite[] =
    "[ERROR - 41] Error writing message to Flex for query: {}";
inline constexpr char kError41AckJson[] = "[ERROR - 41] Error unmarshaling JSON: ";

// 42: the exchange, and an acknowledgement without a valid payload.
inline constexpr char kError42DexAck[] = "[ERROR - 42] Error receiving ACK from Flex: {}";
inline constexpr char kError42AckPayload[] = "[ERROR - 42] Invalid SCU ack payload: ";

// 43: the exchange, and an acknowledgement without an incident.
inline constexpr char kError43DexAttempts[] =
    "[ERROR - 43] Error executing query after 5 attempts: {}";
inline constexpr char kError43AckIncident[] = "[ERROR - 43] Missing incidentId for job ";

// 44: the exchange, and the WebSocket's reconnection.
inline constexpr char kError44DexResponseLength[] =
    "[ERROR - 44] Error receiving response length from Flex: {}";
inline constexpr char kError44WebSocketReconnect[] =
    "[ERROR - 44] Varnel websocket reconnect failed: ";

// 45: the exchange, and the comment submitter's envelope.
inline constexpr char kError45DexResponse[] = "[ERROR - 45] Error receiving response from Flex: {}";
inline constexpr char kError45CommentXml[] =
    "[ERROR - 45] Unable to serialize DEx XML for incident {} - {}";

// 46: the Flex poll loop, and the comment submitter.
inline constexpr char kError46FlexQueries[] =
    "[ERROR - 46] Too many failures attempting to query Flex. Exiting and marking interface "
    "offline.";
inline constexpr char kError46FlexComments[] =
    "[ERROR - 46] Too many failures attempting to submit comment to Flex. Stopping retry for "
    "incident {}";

}  // namespace tandrel
