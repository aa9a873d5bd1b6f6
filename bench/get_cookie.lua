-- GET with the cookie named by BENCH_COOKIE_NAME holding BENCH_COOKIE_VALUE.
dofile(os.getenv("BENCH_LUA_DIR") .. "/report.lua")

wrk.method = "GET"
wrk.headers["Cookie"] = os.getenv("BENCH_COOKIE_NAME") .. "=" .. os.getenv("BENCH_COOKIE_VALUE")
