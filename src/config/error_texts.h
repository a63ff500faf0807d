// The fixed texts of the relay's numbered error lines, in the order of their
// numbers. A number may name more than one line. A text ending in ": " is
// followed by the error's own text; "{}" marks a value filled in.
#pragma once

namespace tandrel {

// Start-up and command line.
inline constexpr char kError01ParseConfig[] = "[ERROR - 01] Unable to parse config.";
inline constexpr char kError05BothModes[] =
    "[ERROR - 05] Both operating modes were specified. Choose only one, either database mode or "
    "file watching mode.";

// File-mode preparation and initial scan.
inline constexpr char kError06ProcessingPath[] = "[ERROR - 06] Unable to create processing path: ";
inline constexpr char kError07ScanDirectory[] = "[ERROR - 07] Unable to scan directory: ";
inline constexpr char kError08MoveFile[] = "[ERROR - 08] Error moving file - {}: {} -> {}";

// Delivery.
inline constexpr char kError09Endpoint[] =
    "[ERROR - 09] Invalid endpoint specified - must be either 'avl' or 'dispatch'. Aborting...";
inline constexpr char kError10Proxy[] = "[ERROR - 10] Unable to use HTTP proxy, the URL is invalid";
inline constexpr char kError11Request[] = "[ERROR - 11] Unable to make request: ";
inline constexpr char kError12ServerError[] = "[ERROR - 12] Retrying due to server error: {}";
inline constexpr char kError13ClientError[] = "[ERROR - 13] Aborting due to client error: {}";

// What becomes of a file-mode item's file after delivery.
inline constexpr char kError14KeptFile[] =
    "[ERROR - 14] Delivery failed, keeping {}; sending it again in {}";
inline constexpr char kError14KeptSpooled[] =
    "[ERROR - 14] Delivery failed, keeping {} in the spool; sending it again in {}";
inline constexpr char kError14RemoveFile[] = "[ERROR - 14] Unable to remove {} - {}";

// Two subsystems share 15 and 16: the heartbeat and file mode.
inline constexpr char kError15HeartbeatClient[] =
    "[ERROR - 15] Error creating http client for heartbeats: ";
inline constexpr char kError15Watcher[] = "[ERROR - 15] Error creating watcher";
inline constexpr char kError16Heartbeat[] = "[ERROR - 16] Unable to send heartbeat service check: ";
inline constexpr char kError16CopyAttempt[] =
    "[ERROR - 16] Could not {} copy of file {}, retrying: {}";
inline constexpr char kError16MoveAttempt[] = "[ERROR - 16] Could not move file, retrying: ";
inline constexpr char kError16MoveOrCopy[] =
    "[ERROR - 16] Error moving/copying file after multiple retries - {}: {} -> {}";

// File intake and directory watcher.
inline constexpr char kError17ReadFile[] = "[ERROR - 17] Error reading file: ";
inline constexpr char kError18RemoveFile[] = "[ERROR - 18] Error removing file: ";
inline constexpr char kError19Watcher[] = "[ERROR - 19] Directory watcher error: {}";
inline constexpr char kError20AttachWatcher[] = "[ERROR - 20] Error attaching directory watcher: ";

// Database mode: connection, query selection and the poll loop.
inline constexpr char kError21OpenConnection[] = "[ERROR - 21] Error opening connection: ";
inline constexpr char kError22ValidateConnection[] = "[ERROR - 22] Error validating connection: ";
inline constexpr char kError23ExecuteQuery[] = "[ERROR - 23] Unable to execute query: ";
inline constexpr char kError25ScanRows[] = "[ERROR - 25] Failed to scan rows: ";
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
inline constexpr char kError32QueryFiles[] =
    "[ERROR - 32] Unable to read query files from specified directory: ";
inline constexpr char kError33NoQueryFiles[] =
    "[ERROR - 33] No query files parsed from specified directory. Nothing to run";
inline constexpr char kError34QueryMode[] =
    "[ERROR - 34] Undefined query mode, unable to start up in database mode";
inline constexpr char kError35QueryDirectory[] =
    "[ERROR - 35] Undefined query directory but set to file mode";
inline constexpr char kError36Query[] = "[ERROR - 36] Undefined query but set to run custom query";

}  // namespace tandrel
