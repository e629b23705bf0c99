"""Tiny networks with the analysis modules' input and output contracts."""
import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def _save(nodes, name, inputs, outputs, initializers, path):
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    onnx.save(model, path)


def _key_input():
    return helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 1, 84, None])


def _key_conv(bias, classes=24):
    """Conv 84 x 128 with stride 128 over [1, 1, 84, T]: [1, classes, 1, T / 128], weights zero, so every
    row of logits is the bias."""
    initializers = [
        numpy_helper.from_array(np.zeros(1, dtype=np.float32), "zero"),
        numpy_helper.from_array(np.array([classes, 1, 84, 128], dtype=np.int64), "weight_shape"),
        numpy_helper.from_array(np.asarray(bias, dtype=np.float32), "bias"),
    ]
    nodes = [
        helper.make_node("Expand", ["zero", "weight_shape"], ["weight"]),
        helper.make_node("Conv", ["input", "weight", "bias"], ["conv"], kernel_shape=[84, 128], strides=[84, 128]),
    ]
    return nodes, initializers


def _one_hot(index, classes=24, value=10.0):
    bias = np.zeros(classes, dtype=np.float32)
    bias[index] = value
    return bias


def key_per_frame(path):
    """Per-frame head: [1, T / 128, 24] logits, one-hot at 22 (A minor)."""
    nodes, initializers = _key_conv(_one_hot(22))
    initializers.append(numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"))
    nodes += [helper.make_node("Squeeze", ["conv", "axis2"], ["squeezed"]),
              helper.make_node("Transpose", ["squeezed"], ["logits"], perm=[0, 2, 1])]
    output = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, None, 24])
    _save(nodes, "key_per_frame", [_key_input()], [output], initializers, path)


def key_nan(path):
    """A per-frame head whose logits hold NaN."""
    bias = _one_hot(22)
    bias[5] = np.nan
    nodes, initializers = _key_conv(bias)
    initializers.append(numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"))
    nodes += [helper.make_node("Squeeze", ["conv", "axis2"], ["squeezed"]),
              helper.make_node("Transpose", ["squeezed"], ["logits"], perm=[0, 2, 1])]
    output = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, None, 24])
    _save(nodes, "key_nan", [_key_input()], [output], initializers, path)


def key_per_frame_12(path):
    """A per-frame head of the wrong width: [1, T / 128, 12]."""
    nodes, initializers = _key_conv(_one_hot(3, 12), 12)
    initializers.append(numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"))
    nodes += [helper.make_node("Squeeze", ["conv", "axis2"], ["squeezed"]),
              helper.make_node("Transpose", ["squeezed"], ["logits"], perm=[0, 2, 1])]
    output = helper.make_tensor_value_info("logits", TensorProto.FLOAT, [1, None, 12])
    _save(nodes, "key_per_frame_12", [_key_input()], [output], initializers, path)


def key_pooled(path):
    """Pooled head: [1, 24] probabilities, the softmax of logits whose top is index 10 (G major), for
    inputs of any length."""
    logits = np.linspace(0.0, 1.0, 24, dtype=np.float32).reshape(1, 24)
    logits[0, 10] = 3.0
    initializers = [numpy_helper.from_array(logits, "logits"),
                    numpy_helper.from_array(np.zeros(1, dtype=np.float32), "zero")]
    nodes = [helper.make_node("ReduceMean", ["input"], ["mean"], axes=[2, 3], keepdims=0),
             helper.make_node("Mul", ["mean", "zero"], ["nothing"]),
             helper.make_node("Add", ["nothing", "logits"], ["shifted"]),
             helper.make_node("Softmax", ["shifted"], ["probabilities"], axis=1)]
    output = helper.make_tensor_value_info("probabilities", TensorProto.FLOAT, [1, 24])
    _save(nodes, "key_pooled", [_key_input()], [output], initializers, path)


def key_empty_output(path):
    """An output with no values: [1, 0]."""
    initializers = [numpy_helper.from_array(np.array([1, 0], dtype=np.int64), "empty_shape"),
                    numpy_helper.from_array(np.zeros(1, dtype=np.float32), "zero")]
    nodes = [helper.make_node("ReduceMean", ["input"], ["mean"], keepdims=0),
             helper.make_node("Mul", ["mean", "zero"], ["scaled"]),
             helper.make_node("Expand", ["scaled", "empty_shape"], ["nothing"])]
    output = helper.make_tensor_value_info("nothing", TensorProto.FLOAT, [1, 0])
    _save(nodes, "key_empty_output", [_key_input()], [output], initializers, path)


def int_output(path):
    """A model whose output is int64: the argument's length as [1]."""
    nodes = [helper.make_node("Shape", ["input"], ["shape"])]
    output = helper.make_tensor_value_info("shape", TensorProto.INT64, [4])
    _save(nodes, "int_output", [_key_input()], [output], [], path)


def rank7_output(path):
    """A float output of seven dimensions."""
    initializers = [numpy_helper.from_array(np.array([1, 1, 1, 1, 1, 1, -1], dtype=np.int64), "shape7")]
    nodes = [helper.make_node("Reshape", ["input", "shape7"], ["seven"])]
    output = helper.make_tensor_value_info("seven", TensorProto.FLOAT, [1, 1, 1, 1, 1, 1, None])
    _save(nodes, "rank7_output", [_key_input()], [output], initializers, path)


def _vocals(path, name, output_name, keep=None):
    """prob = sigmoid(max over the 128 bands - 5): silence (log-mel 0) is about 0.007, a loud tone
    about 1. keep: only the first `keep` values of the 7040."""
    mel = helper.make_tensor_value_info("mel", TensorProto.FLOAT, [1, 7040, 128])
    initializers = [numpy_helper.from_array(np.array([5.0], dtype=np.float32), "offset")]
    nodes = [helper.make_node("ReduceMax", ["mel"], ["peak"], axes=[2], keepdims=0),
             helper.make_node("Sub", ["peak", "offset"], ["shifted"]),
             helper.make_node("Sigmoid", ["shifted"], ["all" if keep else output_name])]
    if keep:
        initializers += [numpy_helper.from_array(np.array([0], dtype=np.int64), "starts"),
                         numpy_helper.from_array(np.array([keep], dtype=np.int64), "ends"),
                         numpy_helper.from_array(np.array([1], dtype=np.int64), "slice_axes")]
        nodes.append(helper.make_node("Slice", ["all", "starts", "ends", "slice_axes"], [output_name]))
    output = helper.make_tensor_value_info(output_name, TensorProto.FLOAT, [1, keep or 7040])
    _save(nodes, name, [mel], [output], initializers, path)


def vocals(path):
    _vocals(path, "vocals", "prob")


def vocals_6520(path):
    """Exactly the context and one hop of values, under another output name."""
    _vocals(path, "vocals_6520", "activity", 6520)


def vocals_6519(path):
    _vocals(path, "vocals_6519", "prob", 6519)


def _phrases(path, name, classes=8, pool_kernel=5):
    """boundaries = sigmoid(mean of "spec" over its bands, averaged over 5 frames, + 6): silence (log
    features near -13.8) gives about 0.0004, a loud frame about 1. labels: one-hot at 7 ("verse") for
    every output frame. "sslm1" and "sslm2" are read and weigh nothing."""
    spec = helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, 1, 81, None])
    sslm1 = helper.make_tensor_value_info("sslm1", TensorProto.FLOAT, [1, 1, 100, None])
    sslm2 = helper.make_tensor_value_info("sslm2", TensorProto.FLOAT, [1, 1, 100, None])
    bias = np.zeros(classes, dtype=np.float32)
    bias[min(7, classes - 1)] = 10.0
    initializers = [numpy_helper.from_array(np.array([6.0], dtype=np.float32), "six"),
                    numpy_helper.from_array(np.zeros(1, dtype=np.float32), "zero"),
                    numpy_helper.from_array(np.array([1, 2], dtype=np.int64), "axes12"),
                    numpy_helper.from_array(np.array([2], dtype=np.int64), "axis2"),
                    numpy_helper.from_array(bias, "bias")]
    nodes = [helper.make_node("ReduceMean", ["spec"], ["band_mean"], axes=[2], keepdims=1),
             helper.make_node("ReduceMean", ["sslm1"], ["lag1_mean"], axes=[2], keepdims=1),
             helper.make_node("ReduceMean", ["sslm2"], ["lag2_mean"], axes=[2], keepdims=1),
             helper.make_node("Mul", ["lag1_mean", "zero"], ["lag1_none"]),
             helper.make_node("Mul", ["lag2_mean", "zero"], ["lag2_none"]),
             helper.make_node("Add", ["band_mean", "lag1_none"], ["with1"]),
             helper.make_node("Add", ["with1", "lag2_none"], ["with2"]),
             helper.make_node("AveragePool", ["with2"], ["pooled"], kernel_shape=[1, pool_kernel], strides=[1, 5]),
             helper.make_node("Add", ["pooled", "six"], ["shifted"]),
             helper.make_node("Sigmoid", ["shifted"], ["activation"]),
             helper.make_node("Squeeze", ["activation", "axes12"], ["boundaries"]),
             helper.make_node("Mul", ["boundaries", "zero"], ["nothing"]),
             helper.make_node("Unsqueeze", ["nothing", "axis2"], ["column"]),
             helper.make_node("Add", ["column", "bias"], ["labels"])]
    outputs = [helper.make_tensor_value_info("boundaries", TensorProto.FLOAT, [1, None]),
               helper.make_tensor_value_info("labels", TensorProto.FLOAT, [1, None, classes])]
    _save(nodes, name, [spec, sslm1, sslm2], outputs, initializers, path)


def phrases(path):
    _phrases(path, "phrases")


def phrases_k7(path):
    """Labels of seven classes."""
    _phrases(path, "phrases_k7", classes=7)


def phrases_short(path):
    """One output frame fewer than a fifth of the input frames (a pooling window of 10)."""
    _phrases(path, "phrases_short", pool_kernel=10)


MODELS = {
    "phrases": phrases,
    "phrases_k7": phrases_k7,
    "phrases_short": phrases_short,
    "vocals": vocals,
    "vocals_6520": vocals_6520,
    "vocals_6519": vocals_6519,
    "key_per_frame": key_per_frame,
    "key_per_frame_12": key_per_frame_12,
    "key_nan": key_nan,
    "key_pooled": key_pooled,
    "key_empty_output": key_empty_output,
    "int_output": int_output,
    "rank7_output": rank7_output,
}
