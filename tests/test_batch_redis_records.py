"""A job record a Redis server hands back damaged (a status that is no batch
status code, a message that is no UTF-8) is reported as damaged or read as
text, never handed out as it stands."""

import pytest

from zemlorpy import ZMR, Batch, ZemlorError

from redis_support import REDIS, redis_command, redis_env

pytestmark = pytest.mark.skipif(
    REDIS is None, reason="redis-server is not installed (scripts/ci-system-packages.sh)"
)


@pytest.mark.parametrize(
    "fields, damaged",
    [
        (("status", "-5", "code", "0", "message", "", "gen", "1", "attempts", "0"), True),
        (("status", "9", "code", "0", "message", "", "gen", "1", "attempts", "0"), True),
        (("status", "4", "code", "10003", "gen", "1", "attempts", "1"), False),
    ],
)
def test_a_damaged_job_record_is_reported_as_damaged(redis, fields, damaged):
    batch_id = "abc123"
    key = f"zemlor:batch:job:{batch_id}"
    redis_command(redis.port, "HSET", key, *fields)
    # A message that is no UTF-8: bytes 0xff and 0xfe, which Lua can write.
    redis_command(
        redis.port, "EVAL", "redis.call('HSET', KEYS[1], 'message', 'bad ' .. string.char(255, 254))", 1, key
    )
    with redis_env(redis.url) as env:
        if damaged:
            with pytest.raises(ZemlorError) as err:
                Batch(batch_id, env)
            assert err.value.errno == ZMR.ERROR_FILE_READ
            assert err.value.message == f"Batch {batch_id} is damaged: its status record cannot be read"
        else:
            with Batch(batch_id, env) as b:
                assert b.BatchStatus == ZMR.BATCH_FAILED
                assert b.BatchErrorMessage == "bad \ufffd\ufffd"


@pytest.mark.parametrize("solution", ['{"SolutionInfo": {"Status": 2, "ObjVal": -3', '{"X": [1, 2,]}', "ok"])
def test_a_solution_record_that_is_not_json_is_reported_as_damaged(redis, solution):
    batch_id = "abc124"
    key = f"zemlor:batch:job:{batch_id}"
    redis_command(
        redis.port,
        "HSET",
        key,
        "status",
        "5",
        "code",
        "0",
        "message",
        "",
        "gen",
        "1",
        "attempts",
        "0",
        "solution",
        solution,
    )
    with redis_env(redis.url) as env, Batch(batch_id, env) as b:
        assert b.BatchStatus == ZMR.BATCH_COMPLETED
        with pytest.raises(ZemlorError) as err:
            b.getJSONSolution()
        assert err.value.errno == ZMR.ERROR_FILE_READ
        assert err.value.message == f"Batch {batch_id} is damaged: its solution record cannot be read"
