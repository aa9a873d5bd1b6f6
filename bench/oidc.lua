-- GET of a single sign-on route (the URL's path and query), counting the redirects that carry
-- a refusal ("error=" in Location) besides wrk's own figures. With BENCH_OIDC_STATE set, the
-- state cookie of one login is sent with every request, and the device header with
-- BENCH_DEVICE_UUID when that is set: the callback of that login, replayed.
dofile(os.getenv("BENCH_LUA_DIR") .. "/report.lua")

wrk.method = "GET"
local state = os.getenv("BENCH_OIDC_STATE")
if state ~= nil and state ~= "" then
  wrk.headers["Cookie"] = "OidcState=" .. state
end
local device = os.getenv("BENCH_DEVICE_UUID")
if device ~= nil and device ~= "" then
  wrk.headers["X-Pixvale-Authorization"] = "deviceUUID=" .. device
end

local threads = {}
function setup(thread)
  table.insert(threads, thread)
end

refused = 0
function response(status, headers, body)
  local location = headers["Location"] or headers["location"] or ""
  if status ~= 302 or location:find("error=", 1, true) then
    refused = refused + 1
  end
end

local report = done
function done(summary, latency, requests)
  report(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do
    total = total + thread:get("refused")
  end
  io.write(string.format("BENCH_REFUSED %d\n", total))
end
