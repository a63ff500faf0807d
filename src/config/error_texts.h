// The fixed texts of the relay's numbered error lines, in the order of their
// numbers. A number may name more than one line. A text ending in ": " is
// followed by the error's own text; "{}" marks a value filled in.
#pragma once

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
inline constexpr char kError14KeptFile[] = "[ERROR - 14] Delivery failed, keeping {}";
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
