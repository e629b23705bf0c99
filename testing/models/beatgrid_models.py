"""Tiny beat activation networks with the beat grid module's contract: "logmel" [1, T, 128] in,
"beat" [1, T] out."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def _save(nodes, name, outputs, initializers, path):
    logmel = helper.make_tensor_value_info("logmel", TensorProto.FLOAT, [1, None, 128])
    graph = helper.make_graph(nodes, name, [logmel], outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def _flux_nodes(output_name, lag=2, offset=4.0):
    """beat = sigmoid(mean over the bands of max(0, row t - row t - lag) - offset), the first `lag`
    frames flux 0. Over two frames the flux of a click peaks one frame (10 ms) before it, as the
    2048-sample windows see it that early; silence gives about 0.018, a click about 0.98."""
    initializers = [
        numpy_helper.from_array(np.array([lag], dtype=np.int64), "lag"),
        numpy_helper.from_array(np.array([0], dtype=np.int64), "zero"),
        numpy_helper.from_array(np.array([-lag], dtype=np.int64), "minus_lag"),
        numpy_helper.from_array(np.array([np.iinfo(np.int64).max], dtype=np.int64), "end"),
        numpy_helper.from_array(np.array([1], dtype=np.int64), "time_axis"),
        numpy_helper.from_array(np.array([0, lag, 0, 0], dtype=np.int64), "pads"),
        numpy_helper.from_array(np.array([offset], dtype=np.float32), "offset"),
    ]
    nodes = [
        helper.make_node("Slice", ["logmel", "lag", "end", "time_axis"], ["later"]),
        helper.make_node("Slice", ["logmel", "zero", "minus_lag", "time_axis"], ["earlier"]),
        helper.make_node("Sub", ["later", "earlier"], ["difference"]),
        helper.make_node("Relu", ["difference"], ["rise"]),
        helper.make_node("ReduceMean", ["rise"], ["flux"], axes=[2], keepdims=0),
        helper.make_node("Pad", ["flux", "pads"], ["padded"]),
        helper.make_node("Sub", ["padded", "offset"], ["shifted"]),
        helper.make_node("Sigmoid", ["shifted"], [output_name]),
    ]
    return nodes, initializers


def beatgrid_flux(path):
    """Positive spectral flux of the log-mel rows through a sigmoid."""
    nodes, initializers = _flux_nodes("beat")
    _save(nodes, "beatgrid_flux", [helper.make_tensor_value_info("beat", TensorProto.FLOAT, [1, None])], initializers, path)


def beatgrid_nan(path):
    """The flux activation times infinity: every value infinite."""
    nodes, initializers = _flux_nodes("activation")
    initializers.append(numpy_helper.from_array(np.array([np.inf], dtype=np.float32), "inf"))
    nodes.append(helper.make_node("Mul", ["activation", "inf"], ["beat"]))
    _save(nodes, "beatgrid_nan", [helper.make_tensor_value_info("beat", TensorProto.FLOAT, [1, None])], initializers, path)


def beatgrid_short(path):
    """An activation one frame short: [1, T - 1]."""
    nodes, initializers = _flux_nodes("activation")
    initializers += [numpy_helper.from_array(np.array([1], dtype=np.int64), "one"),
                     numpy_helper.from_array(np.array([np.iinfo(np.int64).max], dtype=np.int64), "last"),
                     numpy_helper.from_array(np.array([1], dtype=np.int64), "frames_axis")]
    nodes.append(helper.make_node("Slice", ["activation", "one", "last", "frames_axis"], ["beat"]))
    _save(nodes, "beatgrid_short", [helper.make_tensor_value_info("beat", TensorProto.FLOAT, [1, None])], initializers, path)


MODELS = {
    "beatgrid_flux": beatgrid_flux,
    "beatgrid_nan": beatgrid_nan,
    "beatgrid_short": beatgrid_short,
}
