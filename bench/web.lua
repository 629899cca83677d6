-- The wrk script of bench/web: what each connection asks and what the run
-- reports. Set through the environment:
--   TW_COOKIE  the Cookie header sent with every request (the PIN cookie)
--   TW_PATH    the request path; "{n}" becomes a random ticket number
--   TW_COUNT   how many tickets the silo has (numbers 1 to TW_COUNT, padded
--              to four digits)
--   TW_BODY    when set, the request is a POST with this JSON body; "{n}"
--              becomes a random ticket number and "{u}" a word unique to the
--              request (start time, thread and sequence number)
--   TW_HEADER  when set, one more header "Name: value" (the anti-forgery token)
-- At the end it prints one line "RESULT {json}" with the request count,
-- duration, bytes read, errors, non-2xx/3xx answers, latency percentiles
-- (microseconds) and, for POSTs, how many answers were not a ticket answer
-- (a refused or failed update answers status 200 too).

local threads = {}
local next_id = 1

function setup(thread)
  thread:set("id", next_id)
  next_id = next_id + 1
  table.insert(threads, thread)
end

local path_template, body_template, count, sequence, started

function init(args)
  path_template = os.getenv("TW_PATH") or "/"
  body_template = os.getenv("TW_BODY")
  count = tonumber(os.getenv("TW_COUNT") or "1")
  sequence = 0
  started = os.time()
  math.randomseed(os.time() * 1000 + (id or 0))
  local cookie = os.getenv("TW_COOKIE")
  if cookie and cookie ~= "" then wrk.headers["Cookie"] = cookie end
  local extra = os.getenv("TW_HEADER")
  if extra and extra ~= "" then
    local name, value = extra:match("^([^:]+):%s*(.*)$")
    wrk.headers[name] = value
  end
  if body_template then
    wrk.method = "POST"
    wrk.headers["Content-Type"] = "application/json"
  end
end

local function number()
  return string.format("%04d", math.random(1, count))
end

function request()
  local n = number()
  local path = path_template:gsub("{n}", n)
  if body_template then
    sequence = sequence + 1
    local unique = "t" .. started .. "x" .. (id or 0) .. "x" .. sequence
    local body = body_template:gsub("{n}", n):gsub("{u}", unique)
    return wrk.format(nil, path, nil, body)
  end
  return wrk.format(nil, path)
end

refused = 0

-- Only POSTs look at the answers: wrk keeps every body for this function,
-- which would cost a whole listing's copy per answer.
if os.getenv("TW_BODY") then
  function response(status, headers, body)
    if not body or not body:find('"result": "ticket"', 1, true) then refused = refused + 1 end
  end
end

function done(summary, latency, requests)
  local e = summary.errors
  local not_ticket = 0
  for _, thread in ipairs(threads) do not_ticket = not_ticket + (thread:get("refused") or 0) end
  io.write(string.format(
    'RESULT {"requests": %d, "duration_us": %d, "bytes": %d, "connect_errors": %d, ' ..
    '"read_errors": %d, "write_errors": %d, "timeouts": %d, "status_errors": %d, ' ..
    '"p50_us": %d, "p90_us": %d, "p99_us": %d, "mean_us": %.1f, "max_us": %d, ' ..
    '"not_ticket": %d}\n',
    summary.requests, summary.duration, summary.bytes, e.connect, e.read, e.write,
    e.timeout, e.status, latency:percentile(50), latency:percentile(90),
    latency:percentile(99), latency.mean, latency.max, not_ticket))
end
