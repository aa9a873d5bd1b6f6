-- POST /api/v1/Login as BENCH_USER (admin when unset) with BENCH_PASSWORD. When
-- BENCH_DEVICE_UUID is set the stored device is reused; otherwise every login registers a new
-- device.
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
