-- The login of login.lua, each request from the next of the addresses BENCH_ATTACK_PREFIX .. 1
-- to BENCH_ATTACK_PREFIX .. BENCH_ATTACK_COUNT in X-Forwarded-For (the server must trust the
-- loopback proxy). Counts the replies that are not the throttle's 429 and prints them on a
-- "THROTTLE" line, which bench/run requires to be zero.
dofile(os.getenv("BENCH_LUA_DIR") .. "/login.lua")
local report_done = done

local threads = {}

function setup(thread)
  thread:set("id", #threads)
  table.insert(threads, thread)
end

local requests = {}
local next_request = 1

function init(args)
  local prefix = os.getenv("BENCH_ATTACK_PREFIX")
  local count = tonumber(os.getenv("BENCH_ATTACK_COUNT"))
  for i = 1, count do
    local headers = {}
    for name, value in pairs(wrk.headers) do headers[name] = value end
    headers["X-Forwarded-For"] = prefix .. i
    requests[i] = wrk.format(wrk.method, wrk.path, headers, wrk.body)
  end
  -- Each thread starts elsewhere in the list, so that all addresses are in use at once.
  next_request = id % count + 1
  not_throttled = 0
end

function request()
  local r = requests[next_request]
  next_request = next_request % #requests + 1
  return r
end

function response(status, headers, body)
  if status ~= 429 then not_throttled = not_throttled + 1 end
end

function done(summary, latency, requests)
  local total = 0
  for _, thread in ipairs(threads) do total = total + thread:get("not_throttled") end
  io.write(string.format("THROTTLE not_throttled=%d\n", total))
  report_done(summary, latency, requests)
end
