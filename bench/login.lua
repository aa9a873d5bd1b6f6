-- POST /api/v1/Login as BENCH_USER (admin when unset) with BENCH_PASSWORD. When
-- BENCH_DEVICE_UUID is set the stored device is reused; otherwise every login registers a new
-- device. When BENCH_FORWARDED_FOR is set, it is sent as X-Forwarded-For (the client's address
-- to a server that trusts loopback).
dofile(os.getenv("BENCH_LUA_DIR") .. "/report.lua")

local function json_string(s)
  return '"' .. s:gsub('[%c"\\]', function(c) return string.format("\\u%04x", c:byte()) end) .. '"'
end

wrk.method = "POST"
wrk.path = "/api/v1/Login"
wrk.headers["Content-Type"] = "application/json"
local user = os.getenv("BENCH_USER")
if user == nil or user == "" then user = "admin" end
wrk.body = '{"user":' .. json_string(user) .. ',"password":' ..
  json_string(os.getenv("BENCH_PASSWORD")) .. '}'
local device = os.getenv("BENCH_DEVICE_UUID")
if device ~= nil and device ~= "" then
  wrk.headers["X-Pixvale-Authorization"] = "deviceUUID=" .. device
end
local forwarded = os.getenv("BENCH_FORWARDED_FOR")
if forwarded ~= nil and forwarded ~= "" then
  wrk.headers["X-Forwarded-For"] = forwarded
end
