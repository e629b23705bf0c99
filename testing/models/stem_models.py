"""Tiny networks with the Demucs and MDX separation contracts, for the stem engine's tests and benchmarks.

Inputs: "mix" [1, C, T] (the segment), and in the two-input forms "spec" [1, 2C, 2048, F] (its
spectrum as real/imaginary channel pairs). Outputs: the four sources' spectra [1, 4, 2C, 2048, F]
and their waveforms [1, 4, C, T], or both in one combined output [1, 16C, 2048, F] whose second
half holds the waveforms (flattened, then zeros). All sizes are dynamic.

The mask networks give every source s the waveform b_s x mix (b = 0.1, 0.2, 0.3, 0.4) and a
spectral branch of zeros, so a separation's stems are exactly b_s x its input.

The MDX networks take "input" [1, 4, dim_f, 256] and give output = input x g: with g = 0 the
remainder is the mixture, with g = 1 the primary stem and the remainder add up to it. The negatives
have two inputs, or a constant output of a shape the MDX contract refuses.
"""
import os

import numpy as np
import onnx
from onnx import TensorProto, external_data_helper, helper, numpy_helper

SOURCE_GAINS = [0.1, 0.2, 0.3, 0.4]


def _constant(name, values, dtype=np.float32):
    return numpy_helper.from_array(np.array(values, dtype=dtype), name)


def _mix_input(rank=3):
    dims = [1, "channels", "samples"] + ([1] if rank == 4 else [])
    return helper.make_tensor_value_info("mix", TensorProto.FLOAT, dims)


def _spec_input():
    return helper.make_tensor_value_info("spec", TensorProto.FLOAT, [1, "pairs", 2048, "frames"])


def _output(name, rank, dims=None):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, dims or [None] * rank)


def _save(nodes, inputs, outputs, initializers, name, path, external=()):
    """external: names of initializers whose data go to "<file name>.data" beside the model."""
    graph = helper.make_graph(nodes, name, inputs, outputs, initializers)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 8
    onnx.checker.check_model(model)
    if external:
        location = os.path.basename(path) + ".data"
        with open(path + ".data", "wb") as data:
            for tensor in model.graph.initializer:
                if tensor.name in external:
                    external_data_helper.set_external_data(tensor, location, offset=data.tell(),
                                                           length=len(tensor.raw_data))
                    data.write(tensor.raw_data)
                    tensor.ClearField("raw_data")
                    tensor.data_location = TensorProto.EXTERNAL
    onnx.save(model, path)


def _time_branch(nodes, initializers, output="time", gains=None):
    """b_s x mix as [1, 4, C, T]."""
    initializers += [_constant("axis1", [1], np.int64),
                     _constant("gains", np.reshape(gains or SOURCE_GAINS, [1, 4, 1, 1]))]
    nodes += [helper.make_node("Unsqueeze", ["mix", "axis1"], ["mix_sources"]),
              helper.make_node("Mul", ["mix_sources", "gains"], [output])]


def _zero_spectra_from_spec(nodes, initializers, output="spectral"):
    """Zeros of [1, 4, 2C, 2048, F], shaped after the spectral input."""
    initializers += [_constant("axis1_s", [1], np.int64), _constant("no_sources", np.zeros([1, 4, 1, 1, 1]))]
    nodes += [helper.make_node("Unsqueeze", ["spec", "axis1_s"], ["spec_sources"]),
              helper.make_node("Mul", ["spec_sources", "no_sources"], [output])]


def _zero_spectra_from_mix(nodes, initializers, output="spectral"):
    """Zeros of [1, 4, 2C, 2048, ceil(T / 1024)], shaped after the waveform alone."""
    initializers += [_constant("one", [1], np.int64), _constant("two", [2], np.int64), _constant("three", [3], np.int64),
                     _constant("dims_head", [1, 4], np.int64), _constant("bins", [2048], np.int64),
                     _constant("hop_less_one", [1023], np.int64), _constant("hop", [1024], np.int64)]
    nodes += [helper.make_node("Shape", ["mix"], ["mix_shape"]),
              helper.make_node("Slice", ["mix_shape", "one", "two"], ["channels"]),
              helper.make_node("Slice", ["mix_shape", "two", "three"], ["samples"]),
              helper.make_node("Mul", ["channels", "two"], ["pairs"]),
              helper.make_node("Add", ["samples", "hop_less_one"], ["samples_up"]),
              helper.make_node("Div", ["samples_up", "hop"], ["frames"]),
              helper.make_node("Concat", ["dims_head", "pairs", "bins", "frames"], ["spectral_shape"], axis=0),
              helper.make_node("ConstantOfShape", ["spectral_shape"], [output],
                               value=helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0]))]


def demucs_mask(path, name="demucs_mask", gains=None, spectral_dims=None, external=()):
    nodes, initializers = [], []
    _zero_spectra_from_spec(nodes, initializers)
    _time_branch(nodes, initializers, gains=gains)
    _save(nodes, [_mix_input(), _spec_input()], [_output("spectral", 5, spectral_dims), _output("time", 4)],
          initializers, name, path, external)


def demucs_mask_waveform_only(path):
    nodes, initializers = [], []
    _zero_spectra_from_mix(nodes, initializers)
    _time_branch(nodes, initializers)
    _save(nodes, [_mix_input()], [_output("spectral", 5), _output("time", 4)], initializers,
          "demucs_mask_waveform_only", path)


def demucs_mask_combined(path):
    nodes, initializers = [], []
    _zero_spectra_from_spec(nodes, initializers, "spectral5")
    _time_branch(nodes, initializers)
    initializers += [_constant("four_sources", [1, 4, 1, 1], np.int64), _constant("flat", [1, -1], np.int64),
                     _constant("four", 4, np.int64), _constant("pad_head", [0, 0, 0], np.int64),
                     _constant("one_dim", [1], np.int64)]
    nodes += [helper.make_node("Shape", ["spec"], ["spec_shape"]),
              helper.make_node("Mul", ["spec_shape", "four_sources"], ["half_shape"]),
              helper.make_node("Reshape", ["spectral5", "half_shape"], ["spectral_half"]),
              helper.make_node("Reshape", ["time", "flat"], ["time_flat"]),
              helper.make_node("Size", ["spec"], ["spec_size"]),
              helper.make_node("Size", ["mix"], ["mix_size"]),
              helper.make_node("Mul", ["spec_size", "four"], ["half_size"]),
              helper.make_node("Mul", ["mix_size", "four"], ["time_size"]),
              helper.make_node("Sub", ["half_size", "time_size"], ["padding"]),
              helper.make_node("Reshape", ["padding", "one_dim"], ["padding_1d"]),
              helper.make_node("Concat", ["pad_head", "padding_1d"], ["pads"], axis=0),
              helper.make_node("Pad", ["time_flat", "pads"], ["time_padded"]),
              helper.make_node("Reshape", ["time_padded", "half_shape"], ["time_half"]),
              helper.make_node("Concat", ["spectral_half", "time_half"], ["combined"], axis=1)]
    _save(nodes, [_mix_input(), _spec_input()], [_output("combined", 4)], initializers, "demucs_mask_combined", path)


def demucs_mask_slow_load(path, size=3072):
    """The mask network plus a constant that ONNX Runtime folds while it loads the model: the sum of a
    size x size matrix product, times zero, added to the time branch. The product takes the load
    about a second or more; the separation is the mask network's."""
    nodes, initializers = [], []
    _zero_spectra_from_spec(nodes, initializers)
    _time_branch(nodes, initializers, "time_mask")
    initializers += [_constant("square", [size, size], np.int64), _constant("nothing", [0.0])]
    nodes += [helper.make_node("ConstantOfShape", ["square"], ["ones"],
                               value=helper.make_tensor("one", TensorProto.FLOAT, [1], [1.0])),
              helper.make_node("MatMul", ["ones", "ones"], ["product"]),
              helper.make_node("ReduceSum", ["product"], ["total"], keepdims=0),
              helper.make_node("Mul", ["total", "nothing"], ["zero"]),
              helper.make_node("Add", ["time_mask", "zero"], ["time"])]
    _save(nodes, [_mix_input(), _spec_input()], [_output("spectral", 5), _output("time", 4)], initializers,
          "demucs_mask_slow_load", path)


def demucs_three_outputs(path):
    nodes, initializers = [], []
    _zero_spectra_from_spec(nodes, initializers)
    _time_branch(nodes, initializers)
    nodes.append(helper.make_node("Identity", ["mix"], ["extra"]))
    _save(nodes, [_mix_input(), _spec_input()], [_output("spectral", 5), _output("time", 4), _output("extra", 3)],
          initializers, "demucs_three_outputs", path)


def demucs_rank4_input(path):
    nodes = [helper.make_node("Identity", ["mix"], ["out"])]
    _save(nodes, [_mix_input(rank=4)], [_output("out", 4)], [], "demucs_rank4_input", path)


def _drop_last(nodes, initializers, source, axis, output):
    initializers += [_constant(output + "_start", [0], np.int64), _constant(output + "_end", [-1], np.int64),
                     _constant(output + "_axis", [axis], np.int64)]
    nodes.append(helper.make_node("Slice", [source, output + "_start", output + "_end", output + "_axis"], [output]))


def demucs_short_spectra(path):
    """The spectral branch has one frame too few."""
    nodes, initializers = [], []
    _zero_spectra_from_spec(nodes, initializers, "spectral_full")
    _drop_last(nodes, initializers, "spectral_full", 4, "spectral")
    _time_branch(nodes, initializers)
    _save(nodes, [_mix_input(), _spec_input()], [_output("spectral", 5), _output("time", 4)], initializers,
          "demucs_short_spectra", path)


def demucs_short_waveforms(path):
    """The time branch has one sample too few."""
    nodes, initializers = [], []
    _zero_spectra_from_spec(nodes, initializers)
    _time_branch(nodes, initializers, "time_full")
    _drop_last(nodes, initializers, "time_full", 3, "time")
    _save(nodes, [_mix_input(), _spec_input()], [_output("spectral", 5), _output("time", 4)], initializers,
          "demucs_short_waveforms", path)


def demucs_bench(path):
    """Stereo only: four 7 x 7 convolutions over the spectral input (4 to 8 to 8 to 8 to 4 channels),
    which cost a segment several times what its transforms cost, and the mask network's time branch."""
    generator = np.random.default_rng(7)
    nodes, initializers = [], []
    previous = "spec"
    widths = [4, 8, 8, 8, 4]
    for layer in range(4):
        weight = (generator.standard_normal([widths[layer + 1], widths[layer], 7, 7]) * 0.02).astype(np.float32)
        initializers.append(numpy_helper.from_array(weight, f"conv{layer}_w"))
        nodes.append(helper.make_node("Conv", [previous, f"conv{layer}_w"], [f"conv{layer}"], pads=[3, 3, 3, 3]))
        previous = f"conv{layer}"
    initializers += [_constant("axis1_c", [1], np.int64), _constant("per_source", np.ones([1, 4, 1, 1, 1]))]
    nodes += [helper.make_node("Unsqueeze", [previous, "axis1_c"], ["conv_sources"]),
              helper.make_node("Mul", ["conv_sources", "per_source"], ["spectral"])]
    _time_branch(nodes, initializers)
    _save(nodes, [_mix_input(), _spec_input()], [_output("spectral", 5), _output("time", 4)], initializers,
          "demucs_bench", path)


def not_a_model(path):
    with open(path, "w", encoding="utf-8") as out:
        out.write("This is a text file, not an ONNX model.\n")


def _mdx_input(bins, name="input"):
    return helper.make_tensor_value_info(name, TensorProto.FLOAT, [1, 4, bins, 256])


def _mdx_gain(bins, gain, name, path):
    """MDX contract: output = input x gain, [1, 4, bins, 256]."""
    nodes = [helper.make_node("Mul", ["input", "gain"], ["output"])]
    _save(nodes, [_mdx_input(bins)], [_output("output", 4)], [_constant("gain", [gain])], name, path)


def _mdx_constant(bins, shape, name, path):
    """One input of the MDX contract, one output of zeros of a fixed shape, whatever the input."""
    nodes = [helper.make_node("ConstantOfShape", ["shape"], ["output"],
                              value=helper.make_tensor("zero", TensorProto.FLOAT, [1], [0.0]))]
    _save(nodes, [_mdx_input(bins)], [_output("output", len(shape))], [_constant("shape", shape, np.int64)], name,
          path)


def mdx_bench(path):
    """The vocals contract: two 5 x 5 convolutions over the network input (4 to 8 to 4 channels),
    which cost a chunk more than its transforms."""
    generator = np.random.default_rng(11)
    nodes, initializers, previous = [], [], "input"
    for layer, (outputs, inputs) in enumerate([(8, 4), (4, 8)]):
        weight = (generator.standard_normal([outputs, inputs, 5, 5]) * 0.02).astype(np.float32)
        initializers.append(numpy_helper.from_array(weight, f"conv{layer}_w"))
        name = "output" if layer == 1 else f"conv{layer}"
        nodes.append(helper.make_node("Conv", [previous, f"conv{layer}_w"], [name], pads=[2, 2, 2, 2]))
        previous = name
    _save(nodes, [_mdx_input(3072)], [_output("output", 4)], initializers, "mdx_bench", path)


def mdx_two_inputs(path):
    nodes = [helper.make_node("Add", ["input", "extra"], ["output"])]
    _save(nodes, [_mdx_input(3072), _mdx_input(3072, "extra")], [_output("output", 4)], [], "mdx_two_inputs", path)


MODELS = {
    "demucs_mask": demucs_mask,
    # The mask network that declares a static spectral output of 393 million floats (1.5 GiB); its
    # runs give the usual [1, 4, 2C, 2048, F].
    "demucs_mask_huge_declared_output": lambda path: demucs_mask(path, "demucs_mask_huge_declared_output",
                                                                 spectral_dims=[1, 4, 4, 2048, 12000]),
    "demucs_mask_slow_load": demucs_mask_slow_load,
    # The mask network whose bass gain is NaN, so its time output holds NaN.
    "demucs_mask_nan": lambda path: demucs_mask(path, "demucs_mask_nan", gains=[0.1, float("nan"), 0.3, 0.4]),
    # The mask network with its gains in "demucs_mask_external.onnx.data" beside it.
    "demucs_mask_external": lambda path: demucs_mask(path, "demucs_mask_external", external=("gains",)),
    "demucs_mask_waveform_only": demucs_mask_waveform_only,
    "demucs_mask_combined": demucs_mask_combined,
    "demucs_three_outputs": demucs_three_outputs,
    "demucs_rank4_input": demucs_rank4_input,
    "demucs_short_spectra": demucs_short_spectra,
    "demucs_short_waveforms": demucs_short_waveforms,
    "demucs_bench": demucs_bench,
    "not_a_model": not_a_model,
    "mdx_vocals_gain0": lambda path: _mdx_gain(3072, 0.0, "mdx_vocals_gain0", path),
    "mdx_vocals_gain1": lambda path: _mdx_gain(3072, 1.0, "mdx_vocals_gain1", path),
    "mdx_instrumental_infinite": lambda path: _mdx_gain(2560, float("inf"), "mdx_instrumental_infinite", path),
    "mdx_instrumental_gain0": lambda path: _mdx_gain(2560, 0.0, "mdx_instrumental_gain0", path),
    "mdx_instrumental_gain1": lambda path: _mdx_gain(2560, 1.0, "mdx_instrumental_gain1", path),
    "mdx_two_inputs": mdx_two_inputs,
    "mdx_bench": mdx_bench,
    "mdx_rank2_output": lambda path: _mdx_constant(3072, [4, 3072], "mdx_rank2_output", path),
    "mdx_two_planes_output": lambda path: _mdx_constant(3072, [1, 2, 3072, 256], "mdx_two_planes_output", path),
    "mdx_short_bins_output": lambda path: _mdx_constant(3072, [1, 4, 3000, 256], "mdx_short_bins_output", path),
}
