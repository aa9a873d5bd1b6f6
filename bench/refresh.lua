-- POST /api/v1/RefreshLogin with the refresh token in BENCH_REFRESH_TOKEN.
dofile(os.getenv("BENCH_LUA_DIR") .. "/report.lua")

wrk.method = "POST"
wrk.path = "/api/v1/RefreshLogin"
wrk.headers["Cookie"] = "RefreshToken=" .. os.getenv("BENCH_REFRESH_TOKEN")
