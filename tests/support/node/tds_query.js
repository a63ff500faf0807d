// Runs one parameterised query with tedious, a TDS client that is not ours,
// and prints what it read as one JSON object: the columns (name and type as
// tedious names them) and the rows, or the error.
//
//   node tds_query.js '{"port":1433,"user":"u","password":"p","database":"CAD",
//                       "query":"SELECT ... WHERE created > @DateVal",
//                       "dateVal":"2024-01-01T00:00:00Z"}'
//
// Values: Dates as ISO texts in UTC (with tedious's nanosecondsDelta beside
// them where it has one), Buffers as hexadecimal, everything else as tedious
// gives it.
"use strict";
const { Connection, Request, TYPES } = require("tedious");

const args = JSON.parse(process.argv[2]);
const out = { columns: [], rows: [] };

function text(value) {
  if (value instanceof Date) {
    return value.nanosecondsDelta ? { iso: value.toISOString(), nanosecondsDelta: value.nanosecondsDelta }
                                  : value.toISOString();
  }
  if (Buffer.isBuffer(value)) return "hex:" + value.toString("hex");
  return value;
}

function finish(err) {
  if (err) out.error = { message: err.message, number: err.number, code: err.code };
  process.stdout.write(JSON.stringify(out) + "\n");
  connection.close();
}

const connection = new Connection({
  server: "127.0.0.1",
  authentication: { type: "default", options: { userName: args.user, password: args.password } },
  options: { port: args.port, database: args.database, encrypt: false, useUTC: true,
             connectTimeout: 10000, requestTimeout: 10000 },
});

connection.on("connect", (err) => {
  if (err) return finish(err);
  const request = new Request(args.query, (err) => finish(err));
  request.addParameter("DateVal", TYPES.DateTime, new Date(args.dateVal));
  request.on("columnMetadata", (columns) => {
    out.columns = columns.map((c) => ({ name: c.colName, type: c.type.name }));
  });
  request.on("row", (columns) => out.rows.push(columns.map((c) => text(c.value))));
  connection.execSql(request);
});
connection.connect();
