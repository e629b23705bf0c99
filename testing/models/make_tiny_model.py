#!/usr/bin/python3
"""Writes tiny ONNX models for tests: run with Debian's python3, which sees python3-onnx."""
import argparse

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

import analysis_models
import beatgrid_models
import stem_models


def scale_and_offset(path: str) -> None:
    """y = x * 2 + 1 over a float tensor of shape [1, N]."""
    x = helper.make_tensor_value_info("x", TensorProto.FLOAT, [1, None])
    y = helper.make_tensor_value_info("y", TensorProto.FLOAT, [1, None])
    two = numpy_helper.from_array(np.array([2.0], dtype=np.float32), "two")
    one = numpy_helper.from_array(np.array([1.0], dtype=np.float32), "one")
    graph = helper.make_graph(
        [helper.make_node("Mul", ["x", "two"], ["scaled"]), helper.make_node("Add", ["scaled", "one"], ["y"])],
        "scale_and_offset", [x], [y], [two, one])
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


MODELS = {"scale_and_offset": scale_and_offset, **stem_models.MODELS, **analysis_models.MODELS,
          **beatgrid_models.MODELS}

if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("model", choices=sorted(MODELS))
    parser.add_argument("output")
    arguments = parser.parse_args()
    MODELS[arguments.model](arguments.output)
